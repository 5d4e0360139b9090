config{hoist_orphans = true, deduplicate_shapes = false}
export("gltf", {unit_scale = 0.1})
material{name = "steel", color = "#aabbcc", metallic = 0.8}
keep{name = "world*"}
drop("tag.detector == 'calo' && !is_leaf")
rule{match = {material = "G4_Fe"}, material = "steel", segments = 32}
defaults{segments = 16}
