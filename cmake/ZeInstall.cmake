# Installation: the libraries, the engine, the database plug-in, the password
# dialogs' plug-in and the token library in the library folder (the core finds
# the engine, and the API library its plug-ins, beside themselves), the engine
# once more where OpenSSL looks for engines by id, the program, the public
# headers, pkg-config files, a CMake package, an OpenSSL configuration that
# loads the engine, the sample crypto-parameter templates, and the program's
# desktop entry and icon.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where `openssl engine ZeEngine` and `-engine ZeEngine` look: Debian's
# libcrypto keeps its engines in <libdir>/engines-3. Relative to the prefix.
set(ZE_INSTALL_ENGINESDIR "${CMAKE_INSTALL_LIBDIR}/engines-3" CACHE STRING
    "Folder, relative to the prefix, of OpenSSL's dynamic engines")
set(ZE_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/zex509")

set(_ze_libs zelrtl2 ZeX509Core ZeX509API p11vault)
foreach(_t ${_ze_libs})
  if(TARGET ${_t})
    install(TARGETS ${_t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
  endif()
endforeach()
foreach(_t ZeEngine ZeX509db ZeXPassDlg)
  if(TARGET ${_t})
    install(TARGETS ${_t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
  endif()
endforeach()
if(TARGET ZeEngine)
  # OpenSSL finds an engine by id as <enginesdir>/<id>.so.
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZE_INSTALL_ENGINESDIR}\")
    file(MAKE_DIRECTORY \"\${_dir}\")
    file(RELATIVE_PATH _rel \"\${_dir}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/ZeEngine.so\")
    execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink \"\${_rel}\" \"\${_dir}/ZeEngine.so\")
    message(STATUS \"Installing: \${_dir}/ZeEngine.so -> \${_rel}\")" COMPONENT runtime)
endif()
if(TARGET ZeX509_ZIVIziziz)
  set_target_properties(ZeX509_ZIVIziziz PROPERTIES
    INSTALL_RPATH "$ORIGIN;$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ZeX509_ZIVIziziz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # The system files the program ships (viewer/dist): the copy from which a new user's folders
  # are set up at the first start, found from <bindir> as <datadir>/zex509/<program>.
  if(TARGET zex_system_files)
    install(DIRECTORY ${ZE_BIN_DIR}/xcfg ${ZE_BIN_DIR}/nctx DESTINATION ${ZE_INSTALL_DATADIR}/ZeX509_ZIVIziziz
            COMPONENT runtime)
  endif()
  # The desktop entry and the icon, where desktops find programs (XDG data folders).
  install(FILES ${CMAKE_SOURCE_DIR}/viewer/desktop/zex509-viewer.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
  install(FILES ${CMAKE_SOURCE_DIR}/viewer/desktop/zex509-viewer.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
  # The translation file; the start looks for it beside the program, then in <prefix>/share/zex509.
  install(FILES ${CMAKE_SOURCE_DIR}/viewer/translations/ZeX509Translations.transl
          DESTINATION ${ZE_INSTALL_DATADIR} COMPONENT runtime)
  # The program's own libraries go beside the others.
  foreach(_t zecomponents zeinfra zeservices zeapp)
    if(TARGET ${_t})
      install(TARGETS ${_t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
    endif()
  endforeach()
endif()

# Public headers: the C interface (zex/ZeX509API.h and zex/capi/), the exported
# classes of both libraries and the runtime and token-layer headers they use.
foreach(_inc rtl/include common/include core/include api/include p11vault/include)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${_inc}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()

# pkg-config: one file per library, found again from its own folder, so the
# files hold wherever the tree is installed (cmake --install --prefix).
file(RELATIVE_PATH _ze_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" _ze_pc_up "${_ze_pc_up}")
set(ZE_PC_PREFIX "\${pcfiledir}/${_ze_pc_up}")
foreach(_pc zex509core zex509api)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/${_pc}.pc.in ${CMAKE_BINARY_DIR}/install/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/${_pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# CMake package: find_package(ZeX509 CONFIG) gives ZeX509::Core and ZeX509::API.
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/install/ZeX509Config.cmake.in
  ${CMAKE_BINARY_DIR}/install/ZeX509Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZeX509
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR ZE_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/ZeX509ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/ZeX509Config.cmake ${CMAKE_BINARY_DIR}/install/ZeX509ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZeX509 COMPONENT dev)

# An OpenSSL configuration that loads the engine for tools without -engine:
#   OPENSSL_CONF=<datadir>/zex509/openssl-zeengine.cnf openssl verify ...
install(CODE "
  set(_engine \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/ZeEngine.so\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/install/openssl-zeengine.cnf.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZE_INSTALL_DATADIR}/openssl-zeengine.cnf\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZE_INSTALL_DATADIR}/openssl-zeengine.cnf\")"
  COMPONENT runtime)
