local function loop() while true do end end
local mt = {__eq = loop, __lt = loop, __le = loop, __concat = loop, __call = loop, __newindex = loop, __len = loop}
local a, b = setmetatable({}, mt), setmetatable({}, mt)
xpcall(function() return a == b end, function() return a < b end)
xpcall(function() return a .. b end, function() a.x = #b end)
xpcall(a, function() return b() end)
