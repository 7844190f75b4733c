# What `cmake --install` puts under the prefix:
#   bin/docsift
#   bin/docsift-batch
#   share/man/man1/*.1                       from man/*.1.scd, by scdoc
#   lib/<multiarch>/libdocsift.so.MAJOR...   the shared library and its links
#   lib/<multiarch>/libdocsift.a             the static library
#   include/docsift/*.h                      the public headers
#   lib/<multiarch>/cmake/docsift/           the CMake package
#   lib/<multiarch>/pkgconfig/docsift.pc     the pkg-config module
#   lib/python3/dist-packages/docsift/       the Python package (DOCSIFT_PYTHON)
# Each file belongs to one component, which the Debian packages follow.
include(CMakePackageConfigHelpers)

# Manual pages: every man/NAME.1.scd becomes NAME.1 at build time.
find_program(SCDOC scdoc REQUIRED)
file(GLOB DOCSIFT_MAN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1.scd)
set(DOCSIFT_MAN_PAGES)
foreach(source ${DOCSIFT_MAN_SOURCES})
  get_filename_component(page ${source} NAME_WLE)
  set(output ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${SCDOC} < ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Generating manual page ${page}"
    VERBATIM)
  list(APPEND DOCSIFT_MAN_PAGES ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${DOCSIFT_MAN_PAGES})
install(FILES ${DOCSIFT_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

install(TARGETS docsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(TARGETS docsift-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

install(TARGETS extractor_core_shared EXPORT docsiftTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS extractor_core EXPORT docsiftTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${DOCSIFT_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/docsift COMPONENT development)

set(DOCSIFT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/docsift)
install(EXPORT docsiftTargets NAMESPACE docsift:: DESTINATION ${DOCSIFT_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/docsiftConfig.cmake.in
  ${PROJECT_BINARY_DIR}/docsiftConfig.cmake INSTALL_DESTINATION ${DOCSIFT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/docsiftConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/docsiftConfig.cmake ${PROJECT_BINARY_DIR}/docsiftConfigVersion.cmake
  DESTINATION ${DOCSIFT_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so the installed tree can
# be moved (or unpacked from the Debian package anywhere) and still work.
file(RELATIVE_PATH DOCSIFT_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" DOCSIFT_PC_TO_PREFIX "${DOCSIFT_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/docsift.pc.in ${PROJECT_BINARY_DIR}/docsift.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/docsift.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The Python package, where Debian's python3 looks for it below the prefix.
if(DOCSIFT_PYTHON)
  install(TARGETS docsift_python LIBRARY DESTINATION ${DOCSIFT_PYTHON_INSTALL_DIR}/docsift
    COMPONENT python)
  list(TRANSFORM DOCSIFT_PYTHON_PACKAGE_FILES PREPEND ${PROJECT_SOURCE_DIR}/python/
    OUTPUT_VARIABLE python_package_files)
  install(FILES ${python_package_files} DESTINATION ${DOCSIFT_PYTHON_INSTALL_DIR}/docsift
    COMPONENT python)
endif()
