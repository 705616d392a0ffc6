# What `cmake --install` puts where, and the Debian package CPack makes of it.
#
#   bin/velquinor
#   share/applications/com.tarnwick.velquinor.desktop
#   share/icons/hicolor/<N>x<N>/apps/com.tarnwick.velquinor.png   (N = 16 … 512)
#   share/icons/hicolor/scalable/apps/com.tarnwick.velquinor.svg
#   share/metainfo/com.tarnwick.velquinor.metainfo.xml
#
# `cmake --install` puts this build's shell (velquinor) there. The Debian package
# (`cpack` in the build folder) holds the same files, but with the shell built
# with the installer kind "deb" (velquinor_deb, src/CMakeLists.txt), so the
# update check knows how it was installed: the package takes the components
# "desktop" and "deb_shell", which a plain installation leaves out.

include(GNUInstallDirs)

set(VELQUINOR_APP_ID "com.tarnwick.velquinor")
set(VELQUINOR_RELEASE_DATE "2026-12-16" CACHE STRING "Date of this version's release (YYYY-MM-DD), for the AppStream data")
set(VELQUINOR_PACKAGE_MAINTAINER "Tarnwick <velquinor@tarnwick.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

set(VELQUINOR_DESKTOP_EXEC velquinor)
set(_pkg_gen ${CMAKE_BINARY_DIR}/generated/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${VELQUINOR_APP_ID}.desktop.in
               ${_pkg_gen}/${VELQUINOR_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${VELQUINOR_APP_ID}.metainfo.xml.in
               ${_pkg_gen}/${VELQUINOR_APP_ID}.metainfo.xml @ONLY)

install(TARGETS velquinor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
install(TARGETS velquinor_deb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT deb_shell EXCLUDE_FROM_ALL)
install(FILES ${_pkg_gen}/${VELQUINOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT desktop)
install(FILES ${_pkg_gen}/${VELQUINOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT desktop)
foreach(_size IN LISTS VELQUINOR_ICON_SIZES)
  install(FILES ${VELQUINOR_ICON_DIR}/${_size}x${_size}/${VELQUINOR_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps COMPONENT desktop)
endforeach()
install(FILES ${VELQUINOR_ICON_DIR}/scalable/${VELQUINOR_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)

# --- the Debian package ---------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};desktop;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb_shell;/")
set(CPACK_PACKAGE_NAME velquinor)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velquinor: web oyunlarımızı native hızında oynatan kabuk")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick oyun portalını kendi tam ekran penceresinde oynatan masaüstü kabuğu.\nBildirim alanındaki simgesinin menüsü pencereyi açar, tam ekranı açıp kapatır,\nportalın güvenlik ayarlarını gösterir, kabuğu yeniden başlatır ve kapatır.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELQUINOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the executable links, with their versions, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
# Page media (audio, video) goes through GStreamer; the engine itself only
# suggests the plugins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# The desktop's menu and icon caches are refreshed by dpkg triggers of
# desktop-file-utils and the icon theme; no maintainer scripts are needed.
include(CPack)
