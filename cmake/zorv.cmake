# Helpers shared by the layer folders.

# Our own targets build without warnings; CI turns them into errors.
function(zorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zorv_layer(<name> [DEPS <targets>...] [EXCLUDE <file names>...])
# One static library per layer folder, from every .cpp in it. EXCLUDE leaves out
# units (and their headers) that the folder builds into a smaller library of its own.
function(zorv_layer name)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(unit ${L_EXCLUDE})
    get_filename_component(stem ${unit} NAME_WE)
    list(FILTER srcs EXCLUDE REGEX "/${stem}\\.cpp$")
    list(FILTER hdrs EXCLUDE REGEX "/${stem}\\.h$")
  endforeach()
  if(NOT srcs)
    # A layer that has no code yet still takes part in the dependency chain.
    add_library(zorv_${name} INTERFACE)
    target_include_directories(zorv_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(zorv_${name} INTERFACE ${L_DEPS})
    return()
  endif()
  add_library(zorv_${name} STATIC ${srcs} ${hdrs})
  target_include_directories(zorv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zorv_${name} PUBLIC ${L_DEPS})
  zorv_warnings(zorv_${name})
endfunction()

# zorv_tests(<layer> LIBS <targets>...)
# One GoogleTest executable per layer, from every .cpp in tests/<layer>.
function(zorv_tests layer)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${layer} ${srcs})
  target_include_directories(test_${layer} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_${layer} PRIVATE ${T_LIBS} zorv_testsupport GTest::gtest GTest::gmock)
  zorv_warnings(test_${layer})
  # The test main sets the offscreen platform and finds the programs in the build tree.
  gtest_discover_tests(test_${layer} DISCOVERY_TIMEOUT 60)
endfunction()

# zorv_embed_file(<target> <file> <function>)
# Compiles a file into the target as bytes (no string-literal length limits on
# any compiler), read through `std::string_view zorv::<function>()`. Editing the
# file re-runs the configuration.
function(zorv_embed_file target file function)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name ${file} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${function}.cpp)
  file(CONFIGURE OUTPUT ${out}
    CONTENT "// Generated from ${name}.\n#include <string_view>\nnamespace zorv {\nnamespace {\nconst unsigned char kBytes[] = {${bytes}0x00};\n}\nstd::string_view ${function}()\n{\n    return {reinterpret_cast<const char *>(kBytes), sizeof(kBytes) - 1};\n}\n}\n"
    @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
