local t = {}
for i = 1, 20000 do t["k" .. i] = {i, i * 2, tostring(i)} end
local parts = {}
for k, v in pairs(t) do parts[#parts + 1] = k end
table.sort(parts)
return table.concat(parts, ",", 1, 50)
