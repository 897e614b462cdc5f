# TAVLO_SANITIZE: build everything with AddressSanitizer (leak checking
# included) and UndefinedBehaviorSanitizer, in a build folder of its own:
#   cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVLO_SANITIZE=ON
# TAVLO_WERROR: every warning fails the build (CI sets it).
option(TAVLO_SANITIZE "Build with -fsanitize=address,undefined" OFF)
option(TAVLO_WERROR "Treat warnings as errors" OFF)
if(TAVLO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The sanitizers' instrumentation makes GCC report "may be used
  # uninitialized" inside the standard library (std::regex, std::function);
  # the plain build keeps that warning as an error.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVLO_WERROR)
  add_compile_options(-Werror)
endif()
# TAVLO_DEBUG_INFO: "full" (-g, the build type's own), "lines" (-g1: line
# tables, enough for the sanitizers' reports and backtraces) or "none"
# (-g0). CI builds with less than full: debug information is a large part of
# the compile and link time and nobody reads it there.
set(TAVLO_DEBUG_INFO "full" CACHE STRING "Debug information: full, lines or none")
set_property(CACHE TAVLO_DEBUG_INFO PROPERTY STRINGS full lines none)
if(TAVLO_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(TAVLO_DEBUG_INFO STREQUAL "none")
  add_compile_options(-g0)
elseif(NOT TAVLO_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "TAVLO_DEBUG_INFO must be full, lines or none, not ${TAVLO_DEBUG_INFO}")
endif()
# TAVLO_LINKER: the linker GCC calls. gold links the Qt-heavy test programs
# about five times faster than the default ld.bfd (both come with binutils);
# "default" leaves GCC's choice.
set(TAVLO_LINKER "gold" CACHE STRING "Linker: gold, lld, mold or default")
if(NOT TAVLO_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${TAVLO_LINKER}" TAVLO_HAS_LINKER_${TAVLO_LINKER})
  if(TAVLO_HAS_LINKER_${TAVLO_LINKER})
    add_link_options(-fuse-ld=${TAVLO_LINKER})
  else()
    message(STATUS "-fuse-ld=${TAVLO_LINKER} does not work here; GCC's default linker is used")
  endif()
endif()
