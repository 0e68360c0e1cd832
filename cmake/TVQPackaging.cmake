# Debian packages made by CPack from the install components:
#   runtime     -> libtvqq7lib        the shared library
#   development -> libtvqq7lib-dev    headers, CMake package, pkg-config file, static archive
#   tools       -> tvqctl             tvqctl and tvq-sim
#   device      -> mkplaytable-armel  the static device build of mkplaytable
#   python      -> python3-tvq        the Python module tvq
# scripts/package.sh configures a build for this (shared, installed under /usr)
# and runs cpack.
option(TVQ_DEBIAN_PACKAGES "Install the files that Debian packages carry (copyright, changelog)"
  OFF)

set(TVQ_PACKAGE_MAINTAINER
  "TVQQ7Lib maintainers <maintainers@users.noreply.c-seed-b45a28fb.example>")

set(tvq_deb_runtime libtvqq7lib)
set(tvq_deb_development libtvqq7lib-dev)
set(tvq_deb_tools tvqctl)
set(tvq_deb_device mkplaytable-armel)
set(tvq_deb_python python3-tvq)

# Every Debian package carries its copyright file and its changelog.
function(tvq_install_package_documents component)
  set(package ${tvq_deb_${component}})
  set(dir ${CMAKE_BINARY_DIR}/debian/${package})
  set(TVQ_DEB_SOURCE tvqq7lib)
  string(TIMESTAMP TVQ_COPYRIGHT_YEAR "%Y" UTC)
  string(TIMESTAMP TVQ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${dir}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${dir}/changelog @ONLY)
  # -n leaves the time and name out, so that the same sources give the same package.
  execute_process(COMMAND gzip -9 -n -c ${dir}/changelog OUTPUT_FILE ${dir}/changelog.gz
    COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${dir}/copyright ${dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # What lintian reports and is meant as it is; each file says why.
  set(overrides ${PROJECT_SOURCE_DIR}/cmake/debian/${package}.lintian-overrides.in)
  if(EXISTS ${overrides})
    configure_file(${overrides} ${dir}/${package} @ONLY)
    install(FILES ${dir}/${package} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      COMPONENT ${component})
  endif()
endfunction()

set(tvq_components development)
if(BUILD_SHARED_LIBS)
  list(PREPEND tvq_components runtime)
endif()
if(TARGET tvqctl)
  list(APPEND tvq_components tools)
endif()
if(MKPLAYTABLE_ARM_BINARY)
  list(APPEND tvq_components device)
endif()
if(TARGET tvq_python)
  list(APPEND tvq_components python)
endif()
if(TVQ_DEBIAN_PACKAGES)
  foreach(component IN LISTS tvq_components)
    tvq_install_package_documents(${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvqq7lib)
set(CPACK_PACKAGE_VENDOR "TVQQ7Lib developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TVQ_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
# Each package's description starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_COMPONENTS_ALL ${tvq_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack names this machine's architecture; a cross build's packages are the target's.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# Depends of what links shared libraries comes from dpkg-shlibdeps; the library
# package gets a shlibs file so that packages built on it can do the same.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# tvqctl links the shared library of this very build, which no installed package has.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/library)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The loader's cache is refreshed by dpkg's trigger; scripts/package.sh drops the
# maintainer scripts that CPack writes to call ldconfig itself.
file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers)

set(same_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${tvq_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "control library for the media display device
TVQQ7Lib lets an application control a media display device over its
binary command protocol (TCP) and manage the media on it over FTP.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${tvq_deb_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static archive needs libcurl's development files, and the CMake package
# and the pkg-config file name libcurl.
set(dev_depends "libcurl4-openssl-dev | libcurl-dev")
if(BUILD_SHARED_LIBS)
  string(PREPEND dev_depends "${tvq_deb_runtime} ${same_version}, ")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${dev_depends})
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "control library for the media display device (development files)
TVQQ7Lib lets an application control a media display device over its
binary command protocol (TCP) and manage the media on it over FTP.

This package holds the headers, the static library, the CMake package
(find_package(TVQQ7Lib)) and the pkg-config file (tvqq7lib).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${tvq_deb_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# tvq-sim is a Python program built on pyftpdlib; tvqctl's other libraries come
# from dpkg-shlibdeps, which finds no package for this project's own.
set(tools_depends "python3, python3-pyftpdlib")
if(BUILD_SHARED_LIBS)
  string(PREPEND tools_depends "${tvq_deb_runtime} ${same_version}, ")
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${tools_depends})
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line client and simulator for the media display device
tvqctl queries and changes a media display device and manages the media
on it from the command line, through the TVQQ7Lib library.

tvq-sim simulates the device (its command service and FTP server) on
loopback ports, for developing and testing apps without one.")

set(CPACK_DEBIAN_DEVICE_PACKAGE_NAME ${tvq_deb_device})
set(CPACK_DEBIAN_DEVICE_PACKAGE_SECTION utils)
# The binary runs on the device, not on the machine that holds the package.
set(CPACK_DEBIAN_DEVICE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEVICE_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEVICE_DESCRIPTION "play table tool for the media display device (ARM EABI binary)
mkplaytable rebuilds the play table of a media display device from the
pictures and videos on its SD card.

This package holds the tool statically linked for the device's 32-bit
ARM Linux (ARM926EJ-S, EABI, soft-float), for copying onto devices; it
does not run on the machine that installs the package.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${tvq_deb_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The compiled part is built for one Python version, the one found here.
math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
set(python_depends "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), \
python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor})")
if(BUILD_SHARED_LIBS)
  string(PREPEND python_depends "${tvq_deb_runtime} ${same_version}, ")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS ${python_depends})
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module for the media display device
tvq controls a media display device and manages the media on it from
Python's asyncio: every request is a coroutine and every failure an
exception derived from tvq.Error. It is built on the TVQQ7Lib library.")

include(CPack)
