#!/usr/bin/env python3
"""Checks tonemill's FLAC outputs of real recordings against its WAVs, by hand:

    tools/check_flac_outputs.py [--jobs N] [path/to/tonemill] [FOLDER...]

For every file of the folders (by default the shared real-psg, real-ym and real-ay beside the
checkout, or one folder further up from a worktree), in both sample formats and with the channel
files: `flac -d` of each FLAC gives the WAV of the same options byte for byte (its format chunk
and its samples), and `metaflac --export-tags-to=-` of the mix and of a channel file shows the recording's
fields as `tonemill --json` gives them (a YM or VTX file's title, author, comment and year; a .ay
song's name, the file's author and misc text), with the encoder. Prints each difference and a
closing count; the exit status is 1 on any difference, 2 when a tool is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
STEMS = ["", "-a", "-b", "-c"]
FIELDS = ["TITLE", "ARTIST", "COMMENT", "DATE", "ENCODER"]


def shared_folders():
    for up in (os.path.join(REPO, ".."), os.path.join(REPO, "..", "..")):
        folders = [os.path.join(up, "shared", name) for name in ("real-psg", "real-ym", "real-ay")]
        if any(os.path.isdir(f) for f in folders):
            return [f for f in folders if os.path.isdir(f)]
    return []


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kwargs)


def expected_tags(about, version):
    """The Vorbis comments a FLAC of this recording carries, from its --json object."""
    if about.get("format") == "AY":
        song = about["songs"][about["song"] - 1]
        fields = {"TITLE": song["name"], "ARTIST": about["author"], "COMMENT": about["misc"]}
    else:
        fields = {"TITLE": about.get("title", ""), "ARTIST": about.get("author", ""),
                  "COMMENT": about.get("comment", "")}
        if about.get("year"):
            fields["DATE"] = str(about["year"])
    fields["ENCODER"] = "tonemill " + version
    return {name: value for name, value in fields.items() if value}


def exported_tags(text):
    """metaflac's NAME=value lines; a value's own line ends stay in it."""
    tags = {}
    last = None
    for line in text.split("\n")[:-1]:
        name, _, value = line.partition("=")
        if name in FIELDS and name not in tags:
            tags[name] = value
            last = name
        elif last is not None:
            tags[last] += "\n" + line
    return tags


def wav_chunks(data):
    """A WAV's chunks by id: its format and its samples are what a decoder must give back (flac -d
    pads a data chunk of odd length, as RIFF chunks are padded, where tonemill's WAV ends)."""
    chunks = {}
    at = 12
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        chunks[data[at:at + 4].decode("latin-1")] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return chunks


def check_file(tonemill, version, path):
    """The differences found for one recording, as lines."""
    found = []
    shown = os.path.basename(path)
    described = run([tonemill, "--json", path])
    if described.returncode != 0:
        return [], 0  # refused by the command line: nothing to compare
    about = json.loads(described.stdout.decode())
    want_tags = expected_tags(about, version)
    checked = 0
    with tempfile.TemporaryDirectory(prefix="tonemill-flac-check-") as scratch:
        for format_args in ([], ["--pcm16"]):
            label = shown + (" --pcm16" if format_args else "")
            wav = os.path.join(scratch, "out.wav")
            flac = os.path.join(scratch, "out.flac")
            for out in (wav, flac):
                made = run([tonemill, "-q", "--stems", *format_args, path, out])
                if made.returncode != 0:
                    found.append(f"{label}: tonemill {out}: status {made.returncode}: {made.stderr.decode().strip()}")
            if found:
                return found, checked
            for stem in STEMS:
                decoded = os.path.join(scratch, f"decoded{stem}.wav")
                flac_file = os.path.join(scratch, f"out{stem}.flac")
                result = run(["flac", "-d", "-s", "-f", "-o", decoded, flac_file])
                if result.returncode != 0:
                    found.append(f"{label}{stem}: flac -d: {result.stderr.decode().strip()}")
                    continue
                with open(os.path.join(scratch, f"out{stem}.wav"), "rb") as f:
                    want = wav_chunks(f.read())
                with open(decoded, "rb") as f:
                    got = wav_chunks(f.read())
                for chunk in ("fmt ", "data"):
                    if want.get(chunk) != got.get(chunk):
                        a, b = want.get(chunk, b""), got.get(chunk, b"")
                        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                        found.append(f"{label}{stem}: flac -d's {chunk!r} chunk differs from the WAV's from byte {at} "
                                     f"on (lengths {len(b)} and {len(a)})")
                checked += 1
            for stem in ("", "-b"):
                exported = run(["metaflac", "--no-utf8-convert", "--export-tags-to=-",
                                os.path.join(scratch, f"out{stem}.flac")])
                tags = exported_tags(exported.stdout.decode("utf-8", "replace"))
                if tags != want_tags:
                    found.append(f"{label}{stem}: tags {tags}, the recording's are {want_tags}")
                checked += 1
    return found, checked


def main(argv):
    jobs = 4
    if len(argv) >= 2 and argv[0] == "--jobs":
        jobs = int(argv[1])
        argv = argv[2:]
    tonemill = argv[0] if argv else os.path.join(REPO, "build", "tonemill")
    folders = argv[1:] or shared_folders()
    for tool in ("flac", "metaflac"):
        if shutil.which(tool) is None:
            print(f"check_flac_outputs: {tool} is not installed (Debian: flac)", file=sys.stderr)
            return 2
    if not os.access(tonemill, os.X_OK):
        print(f"check_flac_outputs: {tonemill}: no tonemill binary (build it with make)", file=sys.stderr)
        return 2
    version = run([tonemill, "--version"]).stdout.decode().split()[-1]
    paths = sorted(os.path.join(folder, name) for folder in folders for name in os.listdir(folder)
                   if not name.endswith((".tsv", ".txt", ".md")))
    differences = []
    checked = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for found, count in pool.map(lambda p: check_file(tonemill, version, p), paths):
            differences += found
            checked += count
    for line in differences:
        print(line)
    print(f"{len(paths)} files, {checked} FLAC checks: {checked - len(differences)} passed, {len(differences)} failed")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
