# Sourced by the artwork scripts: text is set with the fonts committed in Resources/Fonts only,
# through a private fontconfig setup in the scratch folder $work, so the result does not depend on
# the fonts of the machine. Needs $root and $work.
cat > "$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>$root/Resources/Fonts</dir>
  <cachedir>$work/fontcache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$work/fonts.conf"
