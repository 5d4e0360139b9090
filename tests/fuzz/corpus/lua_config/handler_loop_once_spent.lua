pcall(function() while true do end end)
xpcall(error, function(m) while true do end end)
