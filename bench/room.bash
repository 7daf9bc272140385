# Sourced by the benches that record in a simulated room on a private sound server
# (scripts/sound-server, reached through PULSE_SERVER): the packages they install, and the room.

# Installs those of the Debian packages named that are missing.
install_packages() {
    local package missing=()
    for package in "$@"; do
        [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" == "install ok installed" ]] ||
            missing+=("$package")
    done
    if ((${#missing[@]})); then
        apt-get update >/dev/null
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# The room: a null sink "sala" whose monitor, remapped as the source "micsala", becomes the
# default microphone; what the speakers ("altavoces") play reaches it through one loopback per
# "<ms> <volume>" path (pactl's volume: 0dB, -10dB). The loopbacks take <loopback options> too:
# "adjust_time=0" keeps their delay as a room's walls do (every sink runs on one clock here);
# without it they adjust their rate as they do by default, and the path wanders.
make_room() {  # <loopback options> <path>...
    local options=$1 path module input
    shift
    pactl load-module module-null-sink sink_name=sala rate=48000 norewinds=1 >/dev/null
    for path in "$@"; do
        set -- $path
        module=$(pactl load-module module-loopback source=altavoces.monitor sink=sala \
            latency_msec="$1" source_dont_move=1 sink_dont_move=1 $options)
        input=""
        for _ in $(seq 50); do
            input=$(pactl list sink-inputs | awk -v m="$module" '/^Sink Input #/ { i = substr($3, 2) }
                $1 == "Owner" && $3 == m { print i }')
            [[ -n "$input" ]] && break
            sleep 0.1
        done
        [[ -n "$input" ]] || { echo "the room's $1 ms path did not appear" >&2; return 1; }
        pactl set-sink-input-volume "$input" "$2"
    done
    pactl load-module module-remap-source master=sala.monitor source_name=micsala >/dev/null
    pactl set-default-source micsala
    # On PipeWire the session manager makes the choice a moment later.
    for _ in $(seq 50); do
        [[ "$(pactl get-default-source)" == micsala ]] && return 0
        sleep 0.1
    done
    echo "the room's microphone did not become the default" >&2
    return 1
}
