# Demo helpers shared by scripts/run and bench/ui-start: the router simulator on loopback and a
# throw-away data folder that points at it.
# shellcheck shell=bash

# start_fritzsim SCENARIO WORKDIR — starts tools/fritzsim in the background; sets FRITZSIM_PID,
# SIM_MONITOR_PORT, SIM_TR064_PORT and SIM_CONTROL_PORT.
start_fritzsim() {
    local scenario=$1 work=$2 ready="" i
    python3 tools/fritzsim/fritzsim.py --scenario "$scenario" >"$work/fritzsim.out" \
        2>"$work/fritzsim.err" &
    FRITZSIM_PID=$!
    for i in $(seq 1 600); do
        ready=$(grep -m1 '^READY ' "$work/fritzsim.out" 2>/dev/null || true)
        [ -n "$ready" ] && break
        if ! kill -0 "$FRITZSIM_PID" 2>/dev/null; then
            echo "Der Router-Simulator ist nicht gestartet:" >&2
            cat "$work/fritzsim.err" >&2
            return 1
        fi
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        echo "Der Router-Simulator meldet sich nicht." >&2
        return 1
    fi
    SIM_MONITOR_PORT=$(sed -E 's/.*"monitor": *([0-9]+).*/\1/' <<<"$ready")
    SIM_TR064_PORT=$(sed -E 's/.*"tr064": *([0-9]+).*/\1/' <<<"$ready")
    SIM_CONTROL_PORT=$(sed -E 's/.*"control": *([0-9]+).*/\1/' <<<"$ready")
}

# write_settings_file PATH LINE... — a settings file as the program writes it (Windows-1252,
# CR LF lines).
write_settings_file() {
    local path=$1
    shift
    mkdir -p "$(dirname "$path")"
    printf '%s\r\n' "$@" | iconv -f UTF-8 -t WINDOWS-1252 >"$path"
}

# prepare_demo_data CLI DATAFOLDER [GENERATOR-OPTIONS...] — settings pointing at the simulator
# (SIM_* ports), the special book, the spam list, a redial list and past calls merged into the
# call table. Needs TELQUIST_DATA_ROOT to lead to DATAFOLDER.
prepare_demo_data() {
    local cli=$1 data=$2
    shift 2
    local password
    password=$("$cli" cipher encode 'Sommer2024!')
    write_settings_file "$data/tapi.fritzbox.txt" \
        "UserName=telquist" "Url=127.0.0.1" "Port=$SIM_TR064_PORT" "Password=$password" \
        "TCPIPPort=$SIM_MONITOR_PORT" "MSN=4711,4712" "call_in=1" "call_Out=1"
    # The reverse lookup asks the simulator's page, never a site on the internet.
    # The office suite's client list, as the simulated suite writes it, for the settings dialog.
    local suite="$data/dorvalis-suite"
    mkdir -p "$suite"
    python3 -c 'import sys; sys.path.insert(0, "tools/officesim"); import officesim
officesim.write_client_list(sys.argv[1] + "/BASE.LST",
    ["C:\\DORVALIS\\DATEN\\[Hauptmandant]", "C:\\DORVALIS\\FILIALE\\[Filiale Köln]",
     "D:\\ARCHIV\\2025\\[Archiv 2025]"])' "$suite"
    write_settings_file "$data/telquist.txt" \
        "Dorvalis_InstallDir=$suite" \
        "Web_Enabled=0" "AutoGoDorvalisAdress=0" \
        "INetBook_SetupURL=http://127.0.0.1:$SIM_TR064_PORT/reverse/[Number]" \
        'INetBook_SetupRange1=<div class="name" title="' \
        'INetBook_SetupRange2=<a class=" name" href="' \
        "INetBook_SetupRemove=<"$'\b'">"$'\b'";"$'\b''"'
    write_settings_file "$data/specialbook.txt" \
        "0301234567=Praxis Dr. Sommer<br>Berlin-Mitte" \
        "0221987654=Anna Schäfer (Steuerbüro)"
    write_settings_file "$data/spambook.txt" "0900*" "0137*"
    write_settings_file "$data/lastcalled.txt" "0221987654" "08912345678" "0711765432"
    python3 scripts/lib/demo_calls.py "$data" "$@" >/dev/null
    "$cli" calllog merge >/dev/null
}
