# fflate's browser build as the site carries it: its licence in a comment
# at the top, since the site holds only the files the page loads.
file(READ ${MODULES}/fflate/package.json package)
string(JSON version GET "${package}" version)
file(READ ${MODULES}/fflate/LICENSE licence)
file(READ ${MODULES}/fflate/umd/index.js code)
file(WRITE ${OUT} "/* fflate ${version}, unpacks ZIP and gzip files for the page.\n\n${licence}*/\n${code}")
