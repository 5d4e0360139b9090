# What `cmake --install` puts under the prefix: libquarvel with its version links, the public headers,
# a CMake package (find_package(quarvel) gives quarvel::quarvel) and a pkg-config file. The Python
# module installs itself (python/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(QUARVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarvel CACHE STRING
  "Folder of the CMake package, relative to the prefix")

install(TARGETS quarvel EXPORT quarvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT quarvelTargets NAMESPACE quarvel:: DESTINATION ${QUARVEL_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quarvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quarvelConfig.cmake INSTALL_DESTINATION ${QUARVEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quarvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quarvelConfig.cmake ${PROJECT_BINARY_DIR}/quarvelConfigVersion.cmake
  DESTINATION ${QUARVEL_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so an installed tree may be moved (or
# installed with --prefix elsewhere than configured).
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QUARVEL_PC_TO_PREFIX /prefix/${pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" QUARVEL_PC_TO_PREFIX ${QUARVEL_PC_TO_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/quarvel.pc.in ${PROJECT_BINARY_DIR}/quarvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quarvel.pc DESTINATION ${pkgconfig_dir})

if(QUARVEL_BUILD_TESTS)
  # Installs this build into a folder of the test build, builds a small client against the installed
  # package (CMake and pkg-config) and imports the installed module in a fresh interpreter.
  set(install_test_pythondir "")
  if(QUARVEL_BUILD_PYTHON)
    set(install_test_pythondir ${QUARVEL_INSTALL_PYTHONDIR})
  endif()
  set(client_flags "")
  if(QUARVEL_SANITIZE)
    set(client_flags "-fsanitize=address,undefined -fno-sanitize-recover=undefined")
  endif()
  add_test(NAME install
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh
      ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/install-test
      ${CMAKE_INSTALL_LIBDIR} "${install_test_pythondir}" ${CMAKE_CXX_COMPILER} "${client_flags}"
      "${QUARVEL_SANITIZER_PRELOAD}")
  set_tests_properties(install PROPERTIES TIMEOUT 600)
endif()
