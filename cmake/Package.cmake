# Installing (`cmake --install build --prefix <folder>`) and the Debian package (`cpack` in the
# build folder), laid out as cmake/InstallLayout.cmake says.

install(TARGETS micropythongui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every folder of the run folder is data beside the program: the pages, images, firmware and the
# tutorial, and any page folder added later. They are looked up when installing, so none has to be
# listed here; loose files there (none belong there but the program) are left out.
install(CODE "set(XIAOCHE_RUN_DIR [[${RUN_DIR}]])\nset(XIAOCHE_DATA_DIR [[${INSTALL_DATA_DIR}]])")
install(SCRIPT ${CMAKE_SOURCE_DIR}/packaging/installrunfolder.cmake)

# The virtual board with its npm dependencies as its lock file installed them, beside the data
# folders: it reads the build's settings and takes its firmware from ../firmware, as in the source
# tree. Its command finds it relative to itself.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/virtualboard/src ${CMAKE_SOURCE_DIR}/virtualboard/node_modules
    DESTINATION ${INSTALL_DATA_DIR}/virtualboard)
install(FILES ${CMAKE_SOURCE_DIR}/virtualboard/package.json DESTINATION ${INSTALL_DATA_DIR}/virtualboard)
install(FILES ${CMAKE_SOURCE_DIR}/settings.json DESTINATION ${INSTALL_DATA_DIR})
configure_file(${CMAKE_SOURCE_DIR}/packaging/virtualboard.sh.in ${CMAKE_BINARY_DIR}/generated/${VIRTUALBOARD_COMMAND} @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/generated/${VIRTUALBOARD_COMMAND} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The launchers, the icon and the AppStream description.
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.desktop.in ${CMAKE_BINARY_DIR}/generated/${APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/virtualboard.desktop.in
    ${CMAKE_BINARY_DIR}/generated/${APP_ID}.virtualboard.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/generated/${APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/${APP_ID}.desktop ${CMAKE_BINARY_DIR}/generated/${APP_ID}.virtualboard.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/generated/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(APP_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/icons/logo4xhdpi.svg)
set(APP_ICON_PNG ${CMAKE_BINARY_DIR}/generated/${APP_ID}.png)
add_custom_command(OUTPUT ${APP_ICON_PNG}
    COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o ${APP_ICON_PNG} ${APP_ICON_SVG}
    DEPENDS ${APP_ICON_SVG} VERBATIM)
add_custom_target(app_icon ALL DEPENDS ${APP_ICON_PNG})
install(FILES ${APP_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${APP_ID}.svg)
install(FILES ${APP_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# The Debian package. The libraries the program links (Qt's WebEngine and WebChannel among them)
# become dependencies through dpkg-shlibdeps; what it needs without linking it is named here: the
# CJK fonts of the pages and of the terminal (a monospace one whose CJK glyphs are two cells
# exactly), Qt's Chinese translations, Node for the virtual board.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${MAKER_NAME}")
string(REGEX REPLACE "^www\\." "" MAKER_DOMAIN "${MAKER_SITE}")
set(CPACK_PACKAGE_CONTACT "${MAKER_NAME} <${PACKAGE_NAME}@${MAKER_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${APP_NAME}: 给 ESP8266 小车编程（积木和 Python）")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${APP_NAME}: 给 ESP8266 小车编程（积木和 Python）\n用积木或 Python 编写程序，在局域网里找到小车，把程序下载到小车上运行和停止，\n还可以升级小车的固件。附带虚拟小车（命令 ${VIRTUALBOARD_COMMAND}），没有小车也能练习。")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://${MAKER_SITE}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, fonts-wqy-zenhei, qttranslations5-l10n, nodejs (>= 18)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
