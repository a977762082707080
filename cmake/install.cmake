# Installation and the Debian package. `cmake --install` puts the program, its desktop
# entry, its icons in the hicolor theme and its AppStream metadata under the prefix;
# `cpack` (or the `package` target) makes velmora-app_<version>_<arch>.deb from the same
# rules. Only the product is installed: the demo program, the stand-in portals and the
# tests stay in the build tree.
include(GNUInstallDirs)
# Installing and packaging take what the build made; they build nothing themselves (the
# whole build holds the tests too), so build first: tests/package_lint.sh builds what it
# packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The identifier names the desktop entry, the icon and the metadata, and is the window's
# class, so that desktops match the running window to its launcher. It must stay equal to
# the identity in config/app_config.cpp; the installed-tree test checks that the program
# carries it.
set(VELMORA_APP_ID "com.velmora.ecosystem")
set(VELMORA_PRODUCT_NAME "Velmora")
set(VELMORA_PROGRAM "velmora")
set(VELMORA_DESCRIPTION "Velmora Ecosystem Workstation")
set(VELMORA_DESCRIPTION_MAN "the shop's three web portals in one window")

# Where the AppStream metadata's screenshot (docs/demo.png) is published.
set(VELMORA_SCREENSHOT_URL "https://velmora.invalid/screenshots/workstation.png" CACHE STRING
    "The published address of the screenshot named in the AppStream metadata")

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page is made from the program's own --help and --version when it is built
# (help2man), so the two never tell different stories. Debian's tools want it and the
# changelog compressed without a time stamp, so that the package builds the same twice.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(_man ${CMAKE_CURRENT_BINARY_DIR}/generated/${VELMORA_PROGRAM}.1)
add_custom_command(
  OUTPUT ${_man}.gz
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manpage.sh $<TARGET_FILE:velmora> ${VELMORA_DESCRIPTION_MAN} ${_man}.gz
  DEPENDS velmora ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manpage.sh
  COMMENT "Writing the manual page from velmora --help"
  VERBATIM)
set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/generated/changelog)
add_custom_command(
  OUTPUT ${_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/config/linux/changelog ${_changelog}
  COMMAND ${GZIP} -9nf ${_changelog}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/config/linux/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${_man}.gz ${_changelog}.gz)
install(FILES ${_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_changelog}.gz ${CMAKE_CURRENT_SOURCE_DIR}/config/linux/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
  add_test(NAME debian_package_lintian COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/package_lint.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package_lintian PROPERTIES LABELS unit TIMEOUT 300 RUN_SERIAL ON)
  # The program as a shell runs it: --help, --version, a misuse, and a configuration file
  # that fails its check, all answered before any display is asked for.
  add_test(NAME product_command_line
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/product_command_line.sh $<TARGET_FILE:velmora>)
  set_tests_properties(product_command_line PROPERTIES LABELS unit)
endif()

# ---- the Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELMORA_DESCRIPTION}")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Gathers the three web portals of one online shop into one window: the order\n"
    "and courier Delivery Hub, the Store Admin and the Quick Pay point of sale.\n"
    "Each portal stays loaded in its own view, keeps its login and keeps running\n"
    "while hidden.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build keeps its debugging information; the package does not need it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora Developers <dev@velmora.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the packages of the libraries the program links, as dpkg-shlibdeps
# finds them. Recommended: the fonts that draw the clipboard pill's emoji and orders written
# in Bengali; the dictionaries the pages' spelling check reads, English and Bengali; and the
# panel support that GNOME, Debian's default desktop, needs to show the tray icon (other
# panels show it as they are).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-color-emoji, fonts-beng-extra, hunspell-en-us, hunspell-bn, gnome-shell-extension-appindicator")
include(CPack)
