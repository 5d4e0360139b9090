local t = setmetatable({}, {__tostring = function() return "x" end})
local ok = pcall(error, t)
local s = string.rep("ab", 1000):gsub("a", "%%1")
for i = 1, 100 do t[i] = tostring(i) .. s:sub(i, i + 3) end
error(#t)
