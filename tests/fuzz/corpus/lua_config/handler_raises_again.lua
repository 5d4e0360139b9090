xpcall(function() while true do end end, function(m) error(m) end)
