local function loop() while true do end end
xpcall(function() table.sort({3, 2, 1}, loop) end, function() ("abc"):gsub(".", loop) end)
xpcall(function() load(loop) end, function() string.gsub("x", "x", setmetatable({}, {__index = loop})) end)
