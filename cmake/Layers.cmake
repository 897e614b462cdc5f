# Layers.cmake - how a library shows its headers to the layers above it.
#
# A library's public headers live in <folder>/include/<name>/ and only that
# include/ folder is exported: what a layer above may include is what is in
# there. Its other headers stay beside its sources. Every header is included
# by the same "<name>/Header.h" path everywhere, so a private header is found
# through a folder of the build tree that holds nothing but a link to the
# library's own source folder: the library sees itself, not the whole tree.
include_guard(GLOBAL)

# tavlo_own_folder(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>)
# Puts a folder holding only <folder> of the source tree (as <folder>) on the
# target's include path.
function(tavlo_own_folder target scope folder)
  set(root ${CMAKE_BINARY_DIR}/own-folders/${target})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# tavlo_public_headers(<target> <folder>...)
# Exports the target's public header folders (PUBLIC, or INTERFACE for an
# interface library) and records them for the white-box programs below.
function(tavlo_public_headers target)
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  foreach(folder ${ARGN})
    target_include_directories(${target} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    set_property(GLOBAL APPEND PROPERTY TAVLO_PUBLIC_HEADER_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
endfunction()

# tavlo_private_headers()
# The calling folder holds headers of its own that its sources name plainly
# ("Header.h", found beside the source that includes it): on no library's
# include path, only on the white-box programs' below.
function(tavlo_private_headers)
  set_property(GLOBAL APPEND PROPERTY TAVLO_PRIVATE_HEADER_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# tavlo_white_box()
# Tests, benchmarks and fuzz programs look inside the libraries they check:
# every target made in the calling folder (and below) sees the whole source
# tree, every library's public folder and every folder of plainly named
# private headers, whatever it links. The interfaces and the plug-in
# framework, named plainly too, come as well.
macro(tavlo_white_box)
  get_property(_tavlo_public GLOBAL PROPERTY TAVLO_PUBLIC_HEADER_FOLDERS)
  get_property(_tavlo_private GLOBAL PROPERTY TAVLO_PRIVATE_HEADER_FOLDERS)
  include_directories(${CMAKE_SOURCE_DIR} ${_tavlo_public} ${_tavlo_private} ${CMAKE_SOURCE_DIR}/common/Interfaces
                      ${CMAKE_SOURCE_DIR}/common/UtilityExtensions/framework)
endmacro()

# tavlo_layer_check(NAME <test> TARGET <target> [REACHES header...] [NEVER header...])
# A test that preprocesses a one-line source for each header with exactly the
# include path the target compiles with: every REACHES header must be found,
# and every NEVER header must be missing (the compiler's own "No such file"
# for that very name, so a failure for any other reason does not count).
function(tavlo_layer_check)
  cmake_parse_arguments(C "" "NAME;TARGET" "REACHES;NEVER" ${ARGN})
  set(dirs ${CMAKE_BINARY_DIR}/layer-checks/${C_NAME}.dirs)
  file(GENERATE OUTPUT ${dirs}
       CONTENT "$<JOIN:$<TARGET_PROPERTY:${C_TARGET},INCLUDE_DIRECTORIES>,\n>\n")
  string(REPLACE ";" "|" reaches "${C_REACHES}")
  string(REPLACE ";" "|" never "${C_NEVER}")
  add_test(NAME ${C_NAME}
           COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DDIRS=${dirs}
                   -DWORK=${CMAKE_BINARY_DIR}/layer-checks/${C_NAME} "-DREACHES=${reaches}" "-DNEVER=${never}"
                   -P ${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cmake)
  set_tests_properties(${C_NAME} PROPERTIES LABELS layers TIMEOUT 120)
endfunction()
