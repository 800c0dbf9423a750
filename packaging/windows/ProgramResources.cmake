# velmora.exe's icon and version resources, compiled by windres through CMake's RC language.
# The icon is drawn from packaging/velmora.svg at build time, so the Linux and Windows icons
# cannot drift apart.
enable_language(RC)
find_program(VELMORA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(VELMORA_IMAGEMAGICK_CONVERT convert REQUIRED)

function(velmora_add_program_resources target)
    set(svg ${PROJECT_SOURCE_DIR}/packaging/velmora.svg)
    set(VELMORA_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/velmora.ico)
    set(sizes 16 24 32 48 64 256)
    set(pngs)
    set(draw)
    foreach(size IN LISTS sizes)
        set(png ${CMAKE_CURRENT_BINARY_DIR}/velmora-icon-${size}.png)
        list(APPEND pngs ${png})
        list(APPEND draw COMMAND ${VELMORA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
    endforeach()
    add_custom_command(OUTPUT ${VELMORA_ICON_FILE}
        ${draw}
        COMMAND ${VELMORA_IMAGEMAGICK_CONVERT} ${pngs} ${VELMORA_ICON_FILE}
        DEPENDS ${svg}
        COMMENT "Drawing the program icon")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/velmora.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/velmora.rc @ONLY)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/velmora.rc
                                PROPERTIES OBJECT_DEPENDS ${VELMORA_ICON_FILE})
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/velmora.rc)
    # The installer's shortcut and uninstall entry take the same icon.
    set(VELMORA_PROGRAM_ICON ${VELMORA_ICON_FILE} PARENT_SCOPE)
endfunction()
