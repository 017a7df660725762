# Copies the pages (SOURCE) and the files the pages load from the npm packages (MODULES) into DEST.
file(REMOVE_RECURSE ${DEST})
file(COPY ${SOURCE}/ DESTINATION ${DEST})
set(vendor ${DEST}/vendor)
file(MAKE_DIRECTORY ${vendor}/leaflet)
foreach(pair
        "markdown-it/dist/markdown-it.min.js|markdown-it.min.js"
        "markdown-it/LICENSE|markdown-it.LICENSE"
        "dompurify/dist/purify.min.js|purify.min.js"
        "dompurify/LICENSE|dompurify.LICENSE"
        "mermaid/dist/mermaid.min.js|mermaid.min.js"
        "mermaid/LICENSE|mermaid.LICENSE"
        "leaflet/dist/leaflet.js|leaflet/leaflet.js"
        "leaflet/dist/leaflet.css|leaflet/leaflet.css"
        "leaflet/LICENSE|leaflet/LICENSE")
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 from)
    list(GET parts 1 to)
    if(NOT EXISTS ${MODULES}/${from})
        message(FATAL_ERROR "Page library file missing: ${MODULES}/${from}")
    endif()
    configure_file(${MODULES}/${from} ${vendor}/${to} COPYONLY)
endforeach()
file(COPY ${MODULES}/leaflet/dist/images DESTINATION ${vendor}/leaflet)
