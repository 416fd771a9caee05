# Where an installation puts things: the program in bin, its data folders (the run folder's) and
# the virtual board in share/<package>, the launcher, icon and AppStream file where desktops look.
# The program finds its data relative to itself, so any prefix works: `cmake --install --prefix`,
# the package's /usr, or a package unpacked into another folder.
include(GNUInstallDirs)

set(PACKAGE_NAME xiaoche)
# Reverse domain name of the maker's site: the launcher's and the AppStream component's id.
set(APP_ID example.velmor.xiaoche)
set(APP_NAME "小车编程助手")
set(INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${PACKAGE_NAME})
set(VIRTUALBOARD_COMMAND ${PACKAGE_NAME}-virtualboard)

if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
    message(FATAL_ERROR "CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DATADIR must be relative: the program finds its data relative to itself")
endif()
file(RELATIVE_PATH DATA_FROM_PROGRAM /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${INSTALL_DATA_DIR})

configure_file(${CMAKE_SOURCE_DIR}/cmake/installlayout.h.in ${CMAKE_BINARY_DIR}/generated/installlayout.h @ONLY)
