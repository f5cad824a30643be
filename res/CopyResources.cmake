# cmake -DSOURCE=<res> -DMODULES=<node_modules> -DDEST=<root>/PKManager/res -P CopyResources.cmake
# Copies what changed; a missing vendor file is reported, never fatal.
file(MAKE_DIRECTORY ${DEST})
foreach(name ln.js rec.js play.bmp pause.bmp 2rec.bmp 3rec.bmp varnet.bmp)
  file(COPY_FILE ${SOURCE}/${name} ${DEST}/${name} ONLY_IF_DIFFERENT)
endforeach()

set(skin jplayer/dist/skin/pink.flag)
set(vendor
    "jquery/dist/jquery.min.js|jquery/jquery.min.js"
    "jplayer/dist/jplayer/jquery.jplayer.min.js|jPlayer/jquery.jplayer.min.js"
    "${skin}/css/jplayer.pink.flag.min.css|jplayer.pink.flag.css"
    "${skin}/image/jplayer.pink.flag.jpg|image/jplayer.pink.flag.jpg"
    "${skin}/image/jplayer.pink.flag.seeking.gif|image/jplayer.pink.flag.seeking.gif"
    "${skin}/image/jplayer.pink.flag.video.play.png|image/jplayer.pink.flag.video.play.png")
set(missing "")
foreach(pair IN LISTS vendor)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(EXISTS ${MODULES}/${from})
    get_filename_component(folder ${DEST}/${to} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${MODULES}/${from} ${DEST}/${to} ONLY_IF_DIFFERENT)
  else()
    list(APPEND missing ${from})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(STATUS "web resources: ${MODULES} lacks ${missing}; run scripts/setup (npm ci of res/vendor). "
                 "The pages will miss the player and the browser tests skip.")
endif()
