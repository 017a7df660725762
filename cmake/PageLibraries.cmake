# The web pages' libraries (Markdown, sanitiser, diagrams, maps) come from the npm registry, pinned by
# package-lock.json, and are installed into the build tree; the pages and those libraries are staged together
# in <build>/web, which the program uses until it is installed.
find_program(NPM_EXECUTABLE npm)
if(NOT NPM_EXECUTABLE)
    message(FATAL_ERROR "npm is needed to install the web pages' libraries (tools/setup.sh installs it)")
endif()

set(VERDANTH_NPM_DIR ${PROJECT_BINARY_DIR}/page-libraries)
set(VERDANTH_WEB_DIR ${PROJECT_BINARY_DIR}/web)
file(MAKE_DIRECTORY ${VERDANTH_NPM_DIR})

set(npm_stamp ${VERDANTH_NPM_DIR}/node_modules/.verdanth-installed)
add_custom_command(OUTPUT ${npm_stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
        ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json ${VERDANTH_NPM_DIR}
    COMMAND ${NPM_EXECUTABLE} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${npm_stamp}
    WORKING_DIRECTORY ${VERDANTH_NPM_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
    COMMENT "Installing the page libraries (npm ci)"
    VERBATIM)

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/web/*)
set(web_stamp ${VERDANTH_WEB_DIR}/.staged)
add_custom_command(OUTPUT ${web_stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/resources/web -DMODULES=${VERDANTH_NPM_DIR}/node_modules
        -DDEST=${VERDANTH_WEB_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/StageWeb.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    DEPENDS ${web_sources} ${npm_stamp} ${PROJECT_SOURCE_DIR}/cmake/StageWeb.cmake
    COMMENT "Staging the web pages with their libraries"
    VERBATIM)
add_custom_target(verdanth_web ALL DEPENDS ${web_stamp})

install(DIRECTORY ${VERDANTH_WEB_DIR}/vendor DESTINATION ${CMAKE_INSTALL_DATADIR}/verdanth/web)
