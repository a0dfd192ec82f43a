# The Windows build's tests. GoogleTest is built by mingw from Debian's
# googletest sources; each tests/windows/*_test.cpp becomes a test program,
# run through wine (scripts/wine-run.sh: a private prefix in this build
# directory, a time limit on every run). The end-to-end runs of cipher.exe are
# driven from Linux by wine_e2e, which the Linux build in CIPHER_HOST_BUILD
# makes (it runs the Linux binary too, to cross containers between builds).
enable_testing()

set(CIPHER_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
set(CIPHER_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The private wine prefix of the tests")
set(CIPHER_HOST_BUILD "" CACHE PATH "A Linux build of this source with wine_e2e built")

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CIPHER_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
foreach(library gtest gtest_main)
  target_compile_options(${library} PRIVATE -Wno-error)
endforeach()

set(WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_RUN} ${CIPHER_WINE_PREFIX})

# The core once more without optimisation: the vector code spills its
# registers to the stack most at -O0, where alignment faults would show.
add_library(cipher_core_O0 STATIC ${CORE_SOURCES})
target_include_directories(cipher_core_O0 PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(cipher_core_O0 PUBLIC ${CORE_SYSTEM_LIBRARIES})
target_compile_definitions(cipher_core_O0 PUBLIC CPHR_STATIC PRIVATE ${CORE_DEFINITIONS})
target_compile_options(cipher_core_O0 PRIVATE -O0 -U_FORTIFY_SOURCE)

file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
foreach(source ${WINDOWS_TEST_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE cipher_core gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endforeach()

# The Camellia tests again over the unoptimised core.
add_executable(camellia_windows_O0_test ${CMAKE_SOURCE_DIR}/tests/windows/camellia_windows_test.cpp)
target_include_directories(camellia_windows_O0_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(camellia_windows_O0_test PRIVATE cipher_core_O0 gtest_main)
add_test(NAME camellia_windows_O0_test COMMAND camellia_windows_O0_test)
set_tests_properties(camellia_windows_O0_test PROPERTIES TIMEOUT 300)

# Finds a message box by its title, prints its text and presses a button.
add_executable(boxanswer ${CMAKE_SOURCE_DIR}/tests/windows/boxanswer.cpp)
target_link_libraries(boxanswer PRIVATE user32)

if(CIPHER_HOST_BUILD)
  add_test(NAME wine_e2e COMMAND ${CIPHER_HOST_BUILD}/wine_e2e)
  # One at a time: the dialog cases find their box by its title.
  set_tests_properties(wine_e2e PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE ENVIRONMENT
    "CIPHER_EXE=$<TARGET_FILE:cipher>;CIPHER_BOXANSWER=$<TARGET_FILE:boxanswer>;CIPHER_WINE_RUN=${WINE_RUN};CIPHER_WINE_PREFIX=${CIPHER_WINE_PREFIX}")
endif()

# A C program outside the project linked with cphr.dll (the DLL found beside
# it, as in the zip): the library loads under Windows and gives its version.
add_executable(cphr_consumer ${CMAKE_SOURCE_DIR}/tests/installed/consumer.c)
target_link_libraries(cphr_consumer PRIVATE cphr)
add_test(NAME cphr_dll_test COMMAND cphr_consumer version)
set_tests_properties(cphr_dll_test PROPERTIES TIMEOUT 300
  PASS_REGULAR_EXPRESSION "^${PROJECT_VERSION}\r?\n$")
# And a container made and opened in memory: the calls on streams, which on
# Windows move their bytes through pipes on threads of their own.
add_test(NAME cphr_dll_roundtrip_test COMMAND cphr_consumer roundtrip)
set_tests_properties(cphr_dll_roundtrip_test PROPERTIES TIMEOUT 300
  PASS_REGULAR_EXPRESSION "^roundtrip 1 3\r?\n$")
