# Installation and the Debian package. `cmake --install` puts the program, its desktop
# entry, its icons in the hicolor theme and its AppStream metadata under the prefix;
# `cpack` (or the `package` target) makes velmora-app_<version>_<arch>.deb from the same
# rules. Only the product is installed: the demo program, the stand-in portals and the
# tests stay in the build tree.
include(GNUInstallDirs)

# The identifier names the desktop entry, the icon and the metadata, and is the window's
# class, so that desktops match the running window to its launcher. It must stay equal to
# the identity in config/app_config.cpp; the installed-tree test checks that the program
# carries it.
set(VELMORA_APP_ID "com.velmora.ecosystem")
set(VELMORA_PRODUCT_NAME "Velmora")
set(VELMORA_PROGRAM "velmora")
set(VELMORA_DESCRIPTION "Velmora Ecosystem Workstation")

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(config/linux/velmora.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/${VELMORA_APP_ID}.desktop @ONLY)
configure_file(config/linux/velmora.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/${VELMORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/${VELMORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/${VELMORA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Each rendered icon goes to the theme folder of its size; 128x128@2x is the 128 size at
# double density, which desktops that ask for a plain 256 icon look for under 256x256.
set(_icons ${CMAKE_CURRENT_SOURCE_DIR}/config/icons)
set(_theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(_pair "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=128x128@2"
              "128x128@2x.png=256x256" "icon.png=512x512")
  string(REPLACE "=" ";" _pair "${_pair}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _size)
  install(FILES ${_icons}/${_file} DESTINATION ${_theme}/${_size}/apps RENAME ${VELMORA_APP_ID}.png)
endforeach()
install(FILES ${_icons}/velmora.svg DESTINATION ${_theme}/scalable/apps RENAME ${VELMORA_APP_ID}.svg)

# The installed tree is checked in the unit tier: it takes a few seconds and no display.
if(VELMORA_TESTS)
  add_test(NAME installed_tree
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_tree.sh ${CMAKE_BINARY_DIR} ${VELMORA_APP_ID} ${VELMORA_PROGRAM})
  set_tests_properties(installed_tree PROPERTIES LABELS unit)
endif()

# ---- the Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELMORA_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Gathers the three web portals of one online shop into one window: the order and courier\n"
    "Delivery Hub, the Store Admin and the Quick Pay point of sale. Each portal stays loaded\n"
    "in its own view, keeps its login and keeps running while hidden.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build keeps its debugging information; the package does not need it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora Developers <dev@velmora.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the packages of the libraries the program links, as dpkg-shlibdeps
# finds them. The fonts draw the clipboard pill's emoji and orders written in Bengali.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-beng-extra")
include(CPack)
