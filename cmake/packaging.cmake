# What an installed Velunar holds beside its two programs (their install lines are in app/ and
# cli/, the language files' in lang/), and the Debian package CPack makes of it:
#   cmake --build build && cd build && cpack -G DEB   ->  velunar_VERSION-1_ARCH.deb
include(GNUInstallDirs)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(VELUNAR_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(VELUNAR_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${VELUNAR_PACKAGING_OUT})

# The man pages. The console tool's is written from its own help, so it lists exactly the
# commands and options the built tool has; the window program's is prose.
set(VELUNAR_CLI_MAN ${VELUNAR_PACKAGING_OUT}/velunar-cli.1)
set(VELUNAR_APP_MAN ${VELUNAR_PACKAGING_OUT}/velunar.1)
set(VERSION ${PROJECT_VERSION})
configure_file(${VELUNAR_PACKAGING}/man/velunar.1.in ${VELUNAR_APP_MAN} @ONLY)
add_custom_command(OUTPUT ${VELUNAR_CLI_MAN}
    # A sanitizer build's tool must not fail the build over a leak report at its exit.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
        ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:velunar-cli>
        -DTEMPLATE=${VELUNAR_PACKAGING}/man/velunar-cli.1.in -DOUTPUT=${VELUNAR_CLI_MAN}
        -DVERSION=${PROJECT_VERSION} -P ${VELUNAR_PACKAGING}/man/make_cli_man.cmake
    DEPENDS velunar-cli ${VELUNAR_PACKAGING}/man/velunar-cli.1.in
        ${VELUNAR_PACKAGING}/man/make_cli_man.cmake ${VELUNAR_PACKAGING}/man/help_text.cmake
    COMMENT "Writing velunar-cli.1 from the tool's help"
    VERBATIM)

# Compressed the way Debian wants them: gzip -9 without a name or a time stamp.
set(VELUNAR_CHANGELOG ${VELUNAR_PACKAGING_OUT}/changelog.Debian)
configure_file(${VELUNAR_PACKAGING}/changelog ${VELUNAR_CHANGELOG} COPYONLY)
set(VELUNAR_COMPRESSED "")
foreach(file ${VELUNAR_CLI_MAN} ${VELUNAR_APP_MAN} ${VELUNAR_CHANGELOG})
    add_custom_command(OUTPUT ${file}.gz
        COMMAND ${GZIP_PROGRAM} -9nkf ${file}
        DEPENDS ${file}
        VERBATIM)
    list(APPEND VELUNAR_COMPRESSED ${file}.gz)
endforeach()
add_custom_target(velunar_packaging_files ALL DEPENDS ${VELUNAR_COMPRESSED})

set(VELUNAR_METAINFO ${VELUNAR_PACKAGING_OUT}/org.example.velunar.metainfo.xml)
configure_file(${VELUNAR_PACKAGING}/org.example.velunar.metainfo.xml.in ${VELUNAR_METAINFO}
    @ONLY)

# The icon theme beside the built program too (build/share/icons), where an installed one
# finds it ("share/icons" from the program's folder).
set(VELUNAR_ICON_SIZES 16 32 48 64 128 256)
foreach(size ${VELUNAR_ICON_SIZES})
    configure_file(${VELUNAR_PACKAGING}/icons/velunar-${size}.png
        ${PROJECT_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/velunar.png COPYONLY)
    install(FILES ${VELUNAR_PACKAGING}/icons/velunar-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME velunar.png)
endforeach()
configure_file(${VELUNAR_PACKAGING}/icons/velunar.svg
    ${PROJECT_BINARY_DIR}/share/icons/hicolor/scalable/apps/velunar.svg COPYONLY)
install(FILES ${VELUNAR_PACKAGING}/icons/velunar.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES ${VELUNAR_PACKAGING}/velunar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELUNAR_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VELUNAR_CLI_MAN}.gz ${VELUNAR_APP_MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VELUNAR_PACKAGING}/velunar.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velunar)
install(FILES ${VELUNAR_PACKAGING}/copyright ${VELUNAR_CHANGELOG}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velunar)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velunar)
set(CPACK_PACKAGE_VENDOR "The Velunar authors")
set(CPACK_PACKAGE_CONTACT "Velunar developers <dev@velunar.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge the frames of a night-sky session into star trails")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://velunar.example.org")
set(CPACK_PACKAGE_INSTALL_DIRECTORY velunar)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds these at run time (plugins, translations), so the binaries do not name them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-image-formats-plugins")
# CPack puts the summary first and indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velunar folds the frames of a night from a fixed camera into one picture,
pixel by pixel: star trails by per-plane maximum, or the minimum, the
brightest or darkest whole pixel, a thresholded maximum or a saturating
sum. Every step can be saved as a numbered picture for an animation of the
growing trail. Its tools make short comet-like trails, subtract dark frames,
divide by flat fields, align the colour planes and find the frames where a
meteor or a plane passed.

The package holds the desktop program, velunar, in English or French, and
the console tool velunar-cli, which runs the same engine without a window.")
# Directories 0755 and files 0644 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
