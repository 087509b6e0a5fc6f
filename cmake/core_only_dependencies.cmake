# What the core needs from outside when it is cross-built: the header-only JSON library and, for
# the tests, GoogleTest compiled from its sources with the same compiler.

# Only the JSON library's own folder goes on the include path: the build machine's /usr/include
# would shadow the target system's headers.
find_path(ORVESSA_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVESSA_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
endif()
set(json_staging ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${json_staging})
file(CREATE_LINK ${ORVESSA_JSON_INCLUDE}/nlohmann ${json_staging}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${json_staging})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(ORVESSA_TESTS)
  set(ORVESSA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS ${ORVESSA_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${ORVESSA_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ORVESSA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(ORVESSA_WINDOWS_CURL)
  if(NOT EXISTS ${ORVESSA_WINDOWS_CURL}/lib/libcurl.a)
    message(FATAL_ERROR "no libcurl.a in ${ORVESSA_WINDOWS_CURL}/lib (scripts/windows-curl builds it)")
  endif()
  add_library(orvessa_windows_curl STATIC IMPORTED)
  set_target_properties(orvessa_windows_curl PROPERTIES IMPORTED_LOCATION ${ORVESSA_WINDOWS_CURL}/lib/libcurl.a)
  target_include_directories(orvessa_windows_curl SYSTEM INTERFACE ${ORVESSA_WINDOWS_CURL}/include)
  target_compile_definitions(orvessa_windows_curl INTERFACE CURL_STATICLIB)
  # Schannel and its certificate checks, sockets, and the system's random numbers.
  target_link_libraries(orvessa_windows_curl INTERFACE ws2_32 crypt32 secur32 bcrypt advapi32)
endif()
