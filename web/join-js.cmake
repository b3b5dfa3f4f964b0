# Joins the client script files into one app.js, in the order given.
#   cmake -DOUT=app.js -DFILES="a.js;b.js" -P join-js.cmake
# Each part is closed by a line feed and marked by its name, so a file that ends without a line
# feed cannot run into the next one and an error in the browser points at the right part.
set(joined "")
foreach(f IN LISTS FILES)
  file(READ "${f}" text)
  get_filename_component(name "${f}" NAME)
  string(APPEND joined "/* ---- ${name} ---- */\n${text}\n")
endforeach()
file(WRITE "${OUT}.tmp" "${joined}")
file(RENAME "${OUT}.tmp" "${OUT}")
