# the Qt-free LAN search target addingsearch (list(APPEND ADDING_DEPS addingsearch) once it exists)
