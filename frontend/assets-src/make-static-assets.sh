#!/usr/bin/env bash
# Draws the page's pictures with ImageMagick: the two app icons, the six portrait illustrations (a
# light and a charcoal dark variant of each subject, in one blue glass palette) and the Google mark.
# The output is committed; run this again only to change the artwork.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
public="$here/../public/images"
icons="$here/../src/assets"
mkdir -p "$public/providers" "$icons"

# Palette: pale cool blue glass, silver highlights, cobalt blue edges.
glass_light="rgba(214,230,250,0.62)"
glass_dark="rgba(22,36,74,0.72)"
silver="rgba(244,248,255,0.9)"
cobalt="#1f4fd1"
cobalt_dark="#3d6df0"

background() { # variant
  if [ "$1" = light ]; then
    convert -size 1024x1536 radial-gradient:'#f6f9fe-#c9dcf2' -gravity center -extent 1024x1536 png:-
  else
    convert -size 1024x1536 radial-gradient:'#2a2b2e-#111214' -gravity center -extent 1024x1536 png:-
  fi
}

# A glass slab: the body, its cobalt rim and a silver highlight along the top edge.
slab() { # x0 y0 x1 y1 radius fill rim
  printf -- "-fill '%s' -stroke '%s' -strokewidth 6 -draw \"roundrectangle %s,%s %s,%s %s,%s\" " "$6" "$7" "$1" "$2" "$3" "$4" "$5" "$5"
  printf -- "-fill none -stroke '%s' -strokewidth 4 -draw \"line %s,%s %s,%s\" " "$silver" $(( $1 + $5 )) $(( $2 + 10 )) $(( $3 - $5 )) $(( $2 + 10 ))
}

draw() { # variant subject output
  local fill rim shadow
  if [ "$1" = light ]; then fill=$glass_light rim=$cobalt shadow="rgba(31,79,209,0.16)"; else fill=$glass_dark rim=$cobalt_dark shadow="rgba(0,0,0,0.45)"; fi
  local ops="-fill '$shadow' -stroke none -draw \"ellipse 512,1270 330,46 0,360\" "
  case "$2" in
    permissions)  # a shield over two stacked panels, with a check cut into it
      ops+=$(slab 232 430 792 1010 56 "$fill" "$rim")
      ops+=$(slab 292 360 852 940 56 "$fill" "$rim")
      ops+="-fill '$fill' -stroke '$rim' -strokewidth 8 -draw \"path 'M 512 520 L 700 600 L 690 820 Q 660 1000 512 1080 Q 364 1000 334 820 L 324 600 Z'\" "
      ops+="-fill none -stroke '$silver' -strokewidth 18 -draw \"polyline 420,800 490,870 620,720\" "
      ;;
    stealth)  # an eye of glass behind a veil panel
      ops+=$(slab 212 520 812 1100 64 "$fill" "$rim")
      ops+="-fill '$fill' -stroke '$rim' -strokewidth 8 -draw \"path 'M 232 800 Q 512 520 792 800 Q 512 1080 232 800 Z'\" "
      ops+="-fill '$rim' -stroke '$silver' -strokewidth 6 -draw \"circle 512,800 512,690\" "
      ops+="-fill '$silver' -stroke none -draw \"circle 548,764 548,736\" "
      ops+="-fill none -stroke '$silver' -strokewidth 5 -draw \"line 262,560 762,1060\" "
      ;;
    sign-in)  # three glass cards fanned out, a key ring on the front one
      ops+=$(slab 180 420 700 980 48 "$fill" "$rim")
      ops+=$(slab 262 500 782 1060 48 "$fill" "$rim")
      ops+=$(slab 344 580 864 1140 48 "$fill" "$rim")
      ops+="-fill none -stroke '$rim' -strokewidth 14 -draw \"circle 560,820 560,740\" "
      ops+="-fill none -stroke '$silver' -strokewidth 14 -draw \"line 620,870 760,1010\" -draw \"line 720,970 760,930\" "
      ;;
  esac
  background "$1" | eval "convert - $ops -quality 82 -define webp:method=6 'webp:$3'"
}

draw light permissions "$public/onboarding-permissions.webp"
draw dark permissions "$public/onboarding-permissions-dark.webp"
draw light stealth "$public/onboarding-stealth.webp"
draw dark stealth "$public/onboarding-stealth-dark.webp"
draw light sign-in "$public/sign-in-art.webp"
draw dark sign-in "$public/sign-in-art-dark-charcoal.webp"

# The app icon: a rounded glass tile with a cobalt ring, light and dark.
icon() { # tile rim output
  convert -size 256x256 xc:none \
    -fill "$1" -stroke "$2" -strokewidth 6 -draw "roundrectangle 14,14 242,242 56,56" \
    -fill none -stroke "$2" -strokewidth 18 -draw "circle 128,128 128,70" \
    -fill "$2" -stroke none -draw "circle 128,128 128,106" \
    -fill none -stroke "$silver" -strokewidth 4 -draw "line 70,26 186,26" \
    -strip -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$3"
}
icon "#b7cef4" "$cobalt" "$icons/app-icon-light.png"
icon "#18243f" "$cobalt_dark" "$icons/app-icon-dark.png"

# The Google mark: the four-coloured G on transparency, 200 x 204.
# Four pies of radius 96 around (100, 102), clockwise from each start angle to its end, the bar,
# and the hole punched out of the middle.
convert -size 200x204 xc:none -draw "stroke none fill '#ea4335' path 'M 100,102 L 13.0,61.4 A 96,96 0 0,1 171.3,37.8 Z' fill '#fbbc05' path 'M 100,102 L 18.6,152.9 A 96,96 0 0,1 16.9,54.0 Z' fill '#34a853' path 'M 100,102 L 183.1,150.0 A 96,96 0 0,1 15.2,147.1 Z' fill '#4285f4' path 'M 100,102 L 195.9,98.6 A 96,96 0 0,1 179.6,155.7 Z'" \
  \( -size 200x204 xc:none -draw "fill white circle 100,102 100,44" \) -compose DstOut -composite \
  -draw "fill '#4285f4' rectangle 100,84 196,120" \
  -strip -define png:exclude-chunks=date,time -define png:color-type=6 "PNG32:$public/providers/google.png"
