local options = setmetatable({}, {__index = function() while true do end end, __len = function() while true do end end})
xpcall(function() material("m", options) end, function() rule{match = options, extras = {options}} end)
xpcall(function() config(options) end, function() keep(options) end)
