# Installation layout and helpers, included by the top-level CMakeLists.txt before the
# library and the tools are added.
#
#   <prefix>/include/tavrin/tavrin.h                  Development
#   <libdir>/libtavrin.so.1.0.0, libtavrin.so.1       Runtime
#   <libdir>/libtavrin.so                             Development
#   <datadir>/tavrin/TAVRIN.xml                       Runtime (the message file)
#   <libdir>/pkgconfig/tavrin.pc                      Development
#   <libdir>/cmake/tavrin/                            Development (find_package(tavrin))
#   <bindir>/tavrin, tavrin-sim, tavrin-iprf          Tools
#   <mandir>/man1/*.1, bash completion                Tools
#   <libdir>/debug/.build-id/xx/yyyy.debug            Debug (debug info split off the above)
include(GNUInstallDirs)

# The message file's installed folder as seen from the library's folder; the library looks
# there when no TAVRIN.xml lies beside it (platform/Module.h).
file(RELATIVE_PATH TAVRIN_DATA_DIR_FROM_LIBDIR
     ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_DATADIR}/tavrin)

# Installed programs find the installed library through their RUNPATH, relative to their own
# folder, unless the library goes to a folder the system searches anyway.
file(RELATIVE_PATH TAVRIN_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES ${CMAKE_INSTALL_FULL_LIBDIR} TAVRIN_LIBDIR_IS_SYSTEM)
if(TAVRIN_LIBDIR_IS_SYSTEM LESS 0)
  set(TAVRIN_INSTALL_RPATH "$ORIGIN/${TAVRIN_LIBDIR_FROM_BINDIR}")
else()
  set(TAVRIN_INSTALL_RPATH "")
endif()

# Debug info of installed binaries goes to separate files (component Debug) in the build-id
# layout that gdb and Debian's -dbgsym packages use; a build without debug info (Release)
# installs nothing there.
option(TAVRIN_INSTALL_SPLIT_DEBUG "Install debug info as separate .debug files" ON)
set(TAVRIN_SPLIT_DEBUG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SplitDebugInfo.cmake)

# Adds the install-time step that moves the debug info of an installed file of `target`
# (DESTINATION relative to the prefix) into <libdir>/debug.
function(tavrin_install_split_debug target destination)
  if(NOT TAVRIN_INSTALL_SPLIT_DEBUG OR NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
    return()
  endif()
  install(CODE "
    set(TAVRIN_SPLIT_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    set(TAVRIN_SPLIT_DEBUG_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/debug\")
    set(TAVRIN_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(TAVRIN_READELF \"${CMAKE_READELF}\")
    include(\"${TAVRIN_SPLIT_DEBUG_SCRIPT}\")"
    COMPONENT Debug)
endfunction()

# Installs a program of tools/ (component Tools) with the RUNPATH above.
function(tavrin_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${TAVRIN_INSTALL_RPATH}")
  # RUNPATH rather than RPATH: LD_LIBRARY_PATH still wins, as users expect.
  target_link_options(${target} PRIVATE "LINKER:--enable-new-dtags")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  tavrin_install_split_debug(${target} ${CMAKE_INSTALL_BINDIR})
endfunction()

# Installs a man page of docs/man when it is there (component Tools).
function(tavrin_install_man_page page)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  if(EXISTS ${source})
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT Tools)
  endif()
endfunction()

# tavrin.pc names the prefix it is installed to (cmake --install --prefix included), so it
# is written at install time from a template made here.
function(tavrin_install_pkg_config)
  set(TAVRIN_PC_PREFIX "%%PREFIX%%")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(TAVRIN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(TAVRIN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(template ${PROJECT_BINARY_DIR}/pkgconfig/tavrin.pc.in)
  set(output ${PROJECT_BINARY_DIR}/pkgconfig/tavrin.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrin.pc.in ${template} @ONLY)
  install(CODE "
    file(READ \"${template}\" pc)
    string(REPLACE \"%%PREFIX%%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
    file(WRITE \"${output}\" \"\${pc}\")"
    COMPONENT Development)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()

# find_package(tavrin): the exported target with a version file (same major version).
function(tavrin_install_cmake_package)
  include(CMakePackageConfigHelpers)
  set(destination ${CMAKE_INSTALL_LIBDIR}/cmake/tavrin)
  install(EXPORT tavrinTargets NAMESPACE tavrin:: DESTINATION ${destination}
          COMPONENT Development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavrinConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/cmake/tavrinConfig.cmake
                                INSTALL_DESTINATION ${destination})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/tavrinConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/tavrinConfig.cmake
                ${PROJECT_BINARY_DIR}/cmake/tavrinConfigVersion.cmake
          DESTINATION ${destination} COMPONENT Development)
endfunction()
