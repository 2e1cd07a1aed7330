# Writes OUT, a C++ include with the text of every file in DIR as a raw string
# in a table by file name, so that the program needs no files of its own at run time.
#   cmake -DDIR=<folder> -DOUT=<file.inc> -P embed_text.cmake
file(GLOB files RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(body "// Made by cmake/embed_text.cmake from ${DIR}; do not edit.\n")
foreach(name IN LISTS files)
  file(READ "${DIR}/${name}" text)
  string(LENGTH "${text}" size)
  # One string literal stays under the smallest compiler limit (MSVC's 16 KB).
  if(size GREATER 16000)
    message(FATAL_ERROR "${DIR}/${name} is ${size} bytes; split it (a partial) below 16000")
  endif()
  string(FIND "${text}" ")ZTEXT\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${DIR}/${name} holds the raw string's end marker")
  endif()
  string(APPEND body "{\"${name}\", R\"ZTEXT(${text})ZTEXT\"},\n")
endforeach()
# Rewritten only when it changes, so that nothing is rebuilt for nothing.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL body)
  file(WRITE "${OUT}" "${body}")
endif()
