# The Debian package: `cpack -G DEB` in a build folder makes klangsieb_VERSION_ARCH.deb with
# the three programs, the menu entry and icon, the man pages, the completion, the systemd
# user unit and the language files. Its dependencies are those of the programs' libraries, as
# dpkg-shlibdeps finds them on the machine that builds it.
set(CPACK_PACKAGE_NAME klangsieb)
set(CPACK_PACKAGE_VENDOR "Sonavik-Klangsieb")
set(CPACK_PACKAGE_CONTACT "Sonavik-Klangsieb <klangsieb@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cleans up a radio receiver's audio in real time")
set(CPACK_PACKAGE_DESCRIPTION
    "Captures a receiver's audio from the sound card, removes hum, clicks, steady tones\n\
and noise, narrows the audio to a signal or shifts its pitch, and plays the result a\n\
few tenths of a second later. A skinned panel with an LCD of the signal before and\n\
after the filters; klangsieb-file runs recordings through the same filters and\n\
klangsieb-live runs them without a screen, also as a systemd user service.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-alsa | pulseaudio")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/klangsieb)
# Only what a listener needs: the programs' own files, no test or benchmark.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
