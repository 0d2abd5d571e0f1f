# Installation: the program; the engine library with its public headers, a
# CMake package (vocoder::engine, and vocoder::threads for the threaded
# driver) and a pkg-config file for programs that embed
# the engine; the manual page and the bash completion; the documentation.
#
# The package's imported targets are written out here rather than exported
# from the build targets: the build targets carry build-tree include paths and
# the private warning flags, and a consumer needs neither.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VOCODER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vocoder)

install(TARGETS vocoder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vocoder_engine ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES vocoder/vocoder.h vocoder/filter_bank.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vocoder)
# Generated at configure time from vocoder/version.h.in (a header left in the
# build tree by an older source tree does not count).
if(EXISTS ${PROJECT_SOURCE_DIR}/vocoder/version.h.in)
  install(FILES ${PROJECT_BINARY_DIR}/generated/vocoder/version.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vocoder)
endif()

# The engine needs only the C library and libm, so a C program links it with
# the C driver; the threaded driver is a C++ library of its own.
install(TARGETS vocoder_threads ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES threads/threaded_vocoder.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vocoder)

# --- CMake package -----------------------------------------------------------
set(VOCODER_ENGINE_ARCHIVE
    ${CMAKE_INSTALL_LIBDIR}/${CMAKE_STATIC_LIBRARY_PREFIX}vocoder_engine${CMAKE_STATIC_LIBRARY_SUFFIX})
set(VOCODER_THREADS_ARCHIVE
    ${CMAKE_INSTALL_LIBDIR}/${CMAKE_STATIC_LIBRARY_PREFIX}vocoder_threads${CMAKE_STATIC_LIBRARY_SUFFIX})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/vocoderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/vocoderConfig.cmake
  INSTALL_DESTINATION ${VOCODER_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR VOCODER_ENGINE_ARCHIVE VOCODER_THREADS_ARCHIVE)
# The record's layout may change between minor versions; a consumer builds
# against the installed headers, so any 1.x satisfies a request for 1.y <= x.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/vocoderConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/vocoderConfig.cmake
              ${PROJECT_BINARY_DIR}/package/vocoderConfigVersion.cmake
        DESTINATION ${VOCODER_INSTALL_CMAKEDIR})

# --- pkg-config --------------------------------------------------------------
# The library is static, so what it links against goes into Libs itself: a
# plain C program built with `cc prog.c $(pkg-config --cflags --libs vocoder)`
# links without --static.
set(VOCODER_PC_LIBS "-lm")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VOCODER_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VOCODER_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The prefix is the one given at install time (cmake --install --prefix), so
# it is filled in by a second pass when installing; the first pass keeps its
# placeholder.
set(VOCODER_PC_PREFIX "@VOCODER_PC_PREFIX@")
# vocoder.pc for the engine, vocoder-threads.pc for the threaded driver
# (which requires the first, so that its library comes before the engine's).
foreach(pc vocoder vocoder-threads)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc.in
                 @ONLY)
  install(CODE "
    set(VOCODER_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/package/${pc}.pc.in\"
                   \"${PROJECT_BINARY_DIR}/package/install/${pc}.pc\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/package/install/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# --- Documentation -----------------------------------------------------------
# The page's header names the version.
configure_file(man/vocoder.1 ${PROJECT_BINARY_DIR}/man/vocoder.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/vocoder.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VOCODER_COMPLETIONS_DIR}/vocoder DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The pages of docs/ with their pictures (the manual pages send the reader
# there), the licence and the citation file.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CITATION.cff
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- Tests of the above ------------------------------------------------------
if(BUILD_TESTING)
  add_subdirectory(tests/install)
endif()
