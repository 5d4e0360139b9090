local t = setmetatable({}, {__index = function() while true do end end})
xpcall(function() return t.x end, function(m) return t.y end)
