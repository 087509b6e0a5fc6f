# The fuzz build (ORVESSA_FUZZ): clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer.
# Only the fuzz targets and the libraries they link are built: no GUI, no page.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ORVESSA_FUZZ needs clang with libFuzzer: -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16")
endif()

# libstdc++ 12 declares std::expected only when __cpp_concepts is at least 202002; clang 16
# implements those concepts but still reports 201907.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-macro-redefined)

# Every library is instrumented for coverage; only the targets link the fuzzer's own main. Any
# sanitizer report ends the run, so that the fuzzer keeps its input.
add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)

add_subdirectory(src EXCLUDE_FROM_ALL)
add_subdirectory(tests/fuzz)
