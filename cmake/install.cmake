# What `cmake --install` puts under the prefix on Linux, and the Debian
# packages that `cpack -G DEB` makes of it, one per component:
#   program      -> cipher         the command, its manual pages (English, Japanese), its completion
#   library      -> libcphr1       libcphr.so.1
#   development  -> libcphr-dev    cphr.h, libcphr.so, libcphr.a, cphr.pc, the CMake package
#   python       -> python3-cphr   the module cphr (when python/cphr is in the tree)
# The manual page and the changelog are installed compressed, as Debian
# packages ship them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)
find_program(GZIP_PROGRAM gzip REQUIRED)

# ---- The program ----
# The manual page in English (man/cipher.1) and in Japanese (man/ja/cipher.1,
# UTF-8, found by `man -L ja cipher` or a Japanese locale).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/cipher.1.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/man/cipher.1 > ${CMAKE_BINARY_DIR}/cipher.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/man/cipher.1 VERBATIM)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/ja/cipher.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/ja
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/man/ja/cipher.1 > ${CMAKE_BINARY_DIR}/man/ja/cipher.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/man/ja/cipher.1 VERBATIM)
add_custom_target(manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/cipher.1.gz ${CMAKE_BINARY_DIR}/man/ja/cipher.1.gz)
install(TARGETS cipher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/cipher.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/man/ja/cipher.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
install(FILES ${CMAKE_SOURCE_DIR}/completion/cipher.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME cipher)
# The package's own documents, where Debian keeps them: the copyright and
# the changelog (compressed, as the manual page).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- The library ----
# libcphr.so.1 (the run-time package), and what a build against it needs:
# the header, the link name libcphr.so, the static libcphr.a, cphr.pc and the
# CMake package (find_package(cphr): cphr::cphr, cphr::cphr_static).
set(CPHR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cphr)
install(TARGETS cphr EXPORT cphrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS cphr_static EXPORT cphrTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/cphr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT cphrTargets NAMESPACE cphr:: DESTINATION ${CPHR_CMAKE_DIR} COMPONENT development)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cphrConfigVersion.cmake COMPATIBILITY SameMajorVersion)
configure_file(${CMAKE_SOURCE_DIR}/cmake/cphrConfig.cmake.in ${CMAKE_BINARY_DIR}/cphrConfig.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cphrConfig.cmake ${CMAKE_BINARY_DIR}/cphrConfigVersion.cmake
        DESTINATION ${CPHR_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so
# it holds wherever the prefix is given or moved; a libdir or includedir
# given as an absolute path is written as it is.
set(CPHR_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CPHR_PC_DIR}")
  set(CPHR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH CPHR_PC_PREFIX /prefix/${CPHR_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" CPHR_PC_PREFIX "${CPHR_PC_PREFIX}")
  set(CPHR_PC_PREFIX "\${pcfiledir}/${CPHR_PC_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(CPHR_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(CPHR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/cphr.pc.in ${CMAKE_BINARY_DIR}/cphr.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cphr.pc DESTINATION ${CPHR_PC_DIR} COMPONENT development)

# ---- The Python module ----
# python/cphr goes where Debian's python3 looks, with _libpath.py beside it:
# the path of the libcphr.so.1 installed with it, taken from the module's
# own place, so that it loads that library and no other.
set(CPHR_PYTHON_DIR lib/python3/dist-packages/cphr)
if(EXISTS ${CMAKE_SOURCE_DIR}/python/cphr)
  set(CPHR_LIBRARY_NAME libcphr.so.${CPHR_SOVERSION})
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(CPHR_LIBRARY_PATH "\"${CMAKE_INSTALL_LIBDIR}/${CPHR_LIBRARY_NAME}\"")
  else()
    file(RELATIVE_PATH CPHR_LIBRARY_PATH /prefix/${CPHR_PYTHON_DIR} /prefix/${CMAKE_INSTALL_LIBDIR}/${CPHR_LIBRARY_NAME})
    set(CPHR_LIBRARY_PATH "os.path.join(os.path.dirname(os.path.abspath(__file__)), \"${CPHR_LIBRARY_PATH}\")")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/_libpath.py.in ${CMAKE_BINARY_DIR}/python/_libpath.py @ONLY)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/cphr/ DESTINATION ${CPHR_PYTHON_DIR} COMPONENT python
          PATTERN __pycache__ EXCLUDE PATTERN *.pyc EXCLUDE PATTERN _libpath.py EXCLUDE)
  install(FILES ${CMAKE_BINARY_DIR}/python/_libpath.py DESTINATION ${CPHR_PYTHON_DIR} COMPONENT python)
endif()

# ---- cpack -G DEB (in the build directory): the packages, under /usr ----
set(CPACK_PACKAGE_NAME cipher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "cipher maintainers <maintainers@users.noreply.cipher.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcphr1 says which package provides libcphr.so.1 (its shlibs) and has
# ldconfig run when it is installed or removed (its trigger).
# (CPack also writes a postinst and a postrm that call ldconfig, which the
# trigger makes redundant but does no harm.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/libcphr1/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPHR_LIBRARY_PACKAGE libcphr${CPHR_SOVERSION})

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME cipher)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "encrypts a file into a .cphr container with Camellia-256
cipher encrypts one file into a .cphr container and decrypts it back. The
key is a passphrase, optionally stretched to a chosen cost, or a raw 64-byte
key. The container holds the file, random padding and a SHA-512 digest,
encrypted twice with Camellia-256; a wrong key or a damaged file is refused.
A run never leaves a partial output, and an in-place run (/R) keeps a
journal so that a crash or a power cut loses nothing. It also prints random
passwords and keys.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${CPHR_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library that reads and writes .cphr containers
libcphr is the library behind the cipher command: it encrypts a file, a
buffer or a stream into a .cphr container (Camellia-256 twice, a SHA-512
digest) and decrypts and verifies one, with the command's checks and its
safety on disk. Failures come back as values; the library prints nothing.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcphr-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library needs libcrypto at the link.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${CPHR_LIBRARY_PACKAGE} (= ${PROJECT_VERSION}), libssl-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library that reads and writes .cphr containers (development files)
libcphr is the library behind the cipher command: it encrypts a file, a
buffer or a stream into a .cphr container (Camellia-256 twice, a SHA-512
digest) and decrypts and verifies one, with the command's checks and its
safety on disk. Failures come back as values; the library prints nothing.
.
This package holds the header cphr.h, the static library, and the files
that pkg-config and CMake (find_package(cphr)) use.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-cphr)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${CPHR_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for .cphr containers
The module cphr encrypts, decrypts and verifies .cphr containers (files,
bytes and binary streams) through libcphr, the library behind the cipher
command. Failures raise cphr.Error.")

# Each package carries its own copyright and changelog, as Debian asks; they
# are installed only for the packages, not by a plain `cmake --install`.
set(CPHR_PACKAGED_COMPONENTS library development)
if(EXISTS ${CMAKE_SOURCE_DIR}/python/cphr)
  list(APPEND CPHR_PACKAGED_COMPONENTS python)
endif()
foreach(component ${CPHR_PACKAGED_COMPONENTS})
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
