local t = setmetatable({}, {__close = function() while true do end end})
xpcall(function() local x <close> = t error("x") end, function(m) local y <close> = t end)
