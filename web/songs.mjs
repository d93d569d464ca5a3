// The page's song chooser for .ay files, which hold several songs: the songs by name and length
// from the file's --json object (about), the one played chosen, and what the title and subtitle
// say of it. The choice is an entry's setting like the others (settings.song, 1 for the first;
// none: the file's first song), so it is kept with the file in the library and goes to the
// worker as the options' song.

// Whether the description is a .ay file's.
export const isAy = (about) => about?.format === 'AY' && Array.isArray(about.songs);

// The chooser's options, one a song: "N. NAME (LENGTH)", value N, the length as clock(seconds)
// writes it where the file gives one (a song of none plays for 5 minutes); the played one
// selected. Hidden for any other file.
export function showSongs(label, select, about, clock) {
  label.hidden = !isAy(about);
  if (label.hidden) {
    select.replaceChildren();
    return;
  }
  select.replaceChildren(...about.songs.map((song, k) => {
    const option = document.createElement('option');
    const length = song.length_seconds === null ? '' : clock(song.length_seconds);
    option.value = String(k + 1);
    option.textContent = `${k + 1}. ${song.name.trim() || 'untitled'}${length ? ` (${length})` : ''}`;
    return option;
  }));
  select.value = String(about.song);
}

// The settings with the song chosen: the others as they were.
export const withSong = (settings, song) => ({ chip: 0, stereo: 0, loops: 0, fade_ms: 0, ...settings, song });

// The played song's name, for the title ('' for none or another file).
export const songTitle = (about) => (isAy(about) ? about.songs[about.song - 1]?.name ?? '' : '');

// The subtitle's parts for a .ay song: format, machine, the song's number of the file's.
export const aySubtitle = (about) => [`AY (${about.machine})`, `song ${about.song} of ${about.songs.length}`];
