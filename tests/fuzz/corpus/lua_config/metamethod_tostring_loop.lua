local t = setmetatable({}, {__tostring = function() while true do end end})
xpcall(function() error(t) end, function(m) return tostring(m) end)
