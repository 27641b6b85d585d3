# Warnings are errors on our own code only; third-party headers come in as system headers.
add_library(corvale_warnings INTERFACE)
target_compile_options(corvale_warnings INTERFACE -Wall -Wextra -Werror)

# corvale_library(<target> SOURCES <files>... DEPENDS <targets>...): one static library.
# Folders pass the *.cpp files they glob, so a new module needs no CMake edit.
function(corvale_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    # Nothing built here yet: the target still exists so that others can link it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE corvale_warnings)
endfunction()
