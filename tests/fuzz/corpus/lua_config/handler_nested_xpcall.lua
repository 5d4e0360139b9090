local function loop() while true do end end
xpcall(loop, function(m) return xpcall(loop, function() while true do end end) end)
