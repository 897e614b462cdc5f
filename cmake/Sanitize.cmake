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
