# Debian packages by CPack (`cpack -G DEB` in the build directory), one per
# component:
#   docsift        the programs and their manual pages
#   libdocsift0    the shared library
#   libdocsift-dev the headers, the static library, the CMake and pkg-config
#                  files and the link to the shared library
#   python3-docsift the Python module (when DOCSIFT_PYTHON is on)
# Dependencies on system libraries are computed from the binaries by
# dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME docsift)
set(CPACK_PACKAGE_VENDOR "The docsift developers")
set(CPACK_PACKAGE_CONTACT "The docsift developers <docsift@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY docsift)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

set(DOCSIFT_DEB_LONG_DESCRIPTION
" docsift reads a DOCX, ODT, EPUB, XLSX, PPTX, RTF, HTML or Jupyter notebook
 file and writes its text as UTF-8 with light Markdown markup: headings,
 lists, emphasis, links, pipe tables and notes. Zip packages are read under
 caps that defend against zip bombs and lying archive headers.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME docsift)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
  "document text extractor\n${DOCSIFT_DEB_LONG_DESCRIPTION}\n .\n This package holds the docsift program and docsift-batch, which extracts\n many documents on every core.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdocsift${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "document text extraction library\n${DOCSIFT_DEB_LONG_DESCRIPTION}\n .\n This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdocsift-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "document text extraction library - development files\n${DOCSIFT_DEB_LONG_DESCRIPTION}\n .\n This package holds the headers, the static library and the CMake and\n pkg-config files.")
# The static library needs the codec libraries' development files.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libdocsift${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-1), zlib1g-dev, libbz2-dev, liblzma-dev, libzstd-dev, pkg-config")
if(DOCSIFT_ISAL)
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libisal-dev")
endif()

if(DOCSIFT_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-docsift)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "document text extractor - Python 3 module\n${DOCSIFT_DEB_LONG_DESCRIPTION}\n .\n This package holds the Python module docsift, with its type stubs.")
  # The module is built for one minor version of the interpreter; the
  # extractors are linked in, so it needs no libdocsift.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${DOCSIFT_PYTHON_VERSION}~), python3 (<< ${DOCSIFT_PYTHON_NEXT_VERSION})")
endif()

include(CPack)
