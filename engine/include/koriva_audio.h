// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * koriva_audio.h - the C interface of the KORIVA audio engine.
 *
 * The engine is a shared library of its own (libkoriva-audio.so) that sits
 * beside the player. It streams internet radio over HTTP/HTTPS (Icecast and
 * Shoutcast answers, M3U/PLS playlists, ICY metadata), decodes it and plays
 * it on the default output device at 44100 Hz.
 *
 * Conventions
 *  - Handles are 32-bit; 0 means "none". A handle is never reused within a
 *    run, so a call on 0, on an unknown handle or on a freed stream fails
 *    with KORIVA_ERR_HANDLE and does nothing else.
 *  - Functions returning KorivaBool give non-zero on success, 0 on failure.
 *    Functions returning a number signal failure as documented per call.
 *  - After every call, BASS_ErrorGetCode() on the same thread tells what
 *    happened (KORIVA_OK on success). The code is kept per calling thread,
 *    so one thread's failures never change another thread's code.
 *  - Every function may be called from any thread, at any time, with any
 *    handle, also before BASS_Init and after BASS_Free.
 *  - Callbacks run on engine threads (never on the real-time audio thread)
 *    and may block for as long as they like; no engine function called from
 *    another thread ever waits for a callback to return.
 *  - Texts returned by the engine are zero-terminated 8-bit texts exactly as
 *    the server sent them. Each is a copy owned by the calling thread and
 *    stays valid until that thread's next call of the same function, even if
 *    another thread frees the stream meanwhile.
 */
#ifndef KORIVA_AUDIO_H
#define KORIVA_AUDIO_H

/* A C interface: C's header and typedefs, also when C++ includes it. */
/* NOLINTBEGIN(modernize-deprecated-headers,modernize-use-using) */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KORIVA_AUDIO_BUILDING)
#define KORIVA_AUDIO_API __attribute__((visibility("default")))
#else
#define KORIVA_AUDIO_API
#endif

typedef int32_t KorivaBool;
typedef uint32_t KorivaStream; /* stream handle, 0 = none */
typedef uint32_t KorivaSync;   /* sync handle, 0 = none */

/* Download callback of BASS_StreamCreateURL. With BASS_STREAM_STATUS the
 * server's status line (for example "ICY 200 OK" or "HTTP/1.0 200 OK") is
 * passed as a zero-terminated text with length 0; downloaded data blocks are
 * passed with their length. */
typedef void (*KorivaDownloadProc)(const void *buffer, uint32_t length, void *user);

/* Sync callback of BASS_ChannelSetSync. */
typedef void (*KorivaSyncProc)(KorivaSync handle, KorivaStream channel, uint32_t data, void *user);
/* NOLINTEND(modernize-deprecated-headers,modernize-use-using) */

/* Version: 2.4 in the high 16 bits, the engine's own revision below. */
#define KORIVA_AUDIO_VERSION 0x0204u

/* Options (BASS_SetConfig / BASS_SetConfigPtr). */
#define BASS_CONFIG_NET_PREBUF   15u /* 0: open returns once the server answered and the format is known */
#define BASS_CONFIG_NET_PROXY    17u /* pointer: proxy "[user:pass@]host:port", null = direct */
#define BASS_CONFIG_NET_PLAYLIST 21u /* 1: an address that names a playlist opens its first playable entry */

/* Options of our own (BASS_SetConfig), off unless set. Each applies to the
 * streams opened after it was set. */
/* 1: a stream whose connection ends (the server closes, a network error, no
 * byte for 8 s, or 8 s of bytes without decodable audio) is not ended but
 * connected again, on the same handle, for as long as it is neither stopped
 * nor freed: at once, then after 0.5, 1, 2, 4, 8, 16 and 30 s (each +-20 %,
 * never more than 30 s; a 503's Retry-After is honoured). The first try goes
 * to the address that last gave audio, later ones to the opened address
 * again (so a playlist is read again). What is buffered plays on meanwhile;
 * the bytes that the new connection repeats are skipped, so nothing is heard
 * twice, and where nothing repeats the new bytes join at a frame boundary.
 * The header lists and the META text become the new connection's, and the
 * download callback gets its status line. KORIVA_SYNC_RECONNECT reports it. */
#define KORIVA_CONFIG_NET_RECONNECT 0x10000u
/* 1: a META sync runs, and BASS_TAG_META changes, when the first audio after
 * that metadata block is heard, rather than when the block arrives. */
#define KORIVA_CONFIG_META_HEARD 0x10001u
/* 1, with KORIVA_CONFIG_NET_RECONNECT: a dead path is left before the buffer
 * runs dry. After 1.5 s without a byte (0.5 s once the buffered sound
 * lasts less than the slowest of the stream's last four connections took to
 * bring audio, plus 0.75 s), or at once when a default route or
 * an address of the machine comes or goes, a second connection is made to
 * the address the audio comes from while the first is kept; if its answer
 * is audio of the stream's format before the first delivers again (after a
 * network change: in any case), it takes over, spliced on as after a
 * reconnect, and the first is closed; otherwise it is closed. One such try
 * at a time; a failed one counts as a reconnect try. A takeover is reported
 * by KORIVA_SYNC_RECONNECT's KORIVA_RECONNECT_RESUMED alone. */
#define KORIVA_CONFIG_NET_HEDGE 0x10008u
/* 500 to 30000: the download buffer of the streams opened after it, in ms
 * of the stream's bitrate (5000 unless set). */
#define KORIVA_CONFIG_NET_BUFFER 0x1000Au
/* Options of the output device, off unless set; each applies from the next
 * BASS_Init. BASS_Init fails with no sound server whatever they say. */
/* 1: the output outlives the sound server: when the server goes away (it is
 * restarted or crashes) every stream is kept (downloading and decoding until
 * its buffer is full, then waiting, which is no stall), levels are 0, and the
 * engine connects to the server again, at once, then after 0.25, 0.5 and 1 s,
 * then every 2 s, and at once when the server's local socket appears, for as
 * long as it is initialised; the streams are heard again from where their
 * buffers stand. No call waits for the server meanwhile. */
#define KORIVA_CONFIG_DEVICE_RECOVER 0x10002u
/* 1: while no stream plays, the output holds no stream at the server, so the
 * device may suspend; a play opens one afresh, its first sound ahead of
 * anything queued before. Its queue is then 200 ms, 50 ms of it the device's
 * own (without this option: 90 ms, the device holding its shortest period). */
#define KORIVA_CONFIG_DEVICE_IDLE 0x10003u
/* 1: a stream whose decoded sound runs out while it plays (the network
 * brings less than the stream needs) pauses with a 10 ms fade instead of
 * playing scraps, and resumes with a 10 ms fade once its download buffer is
 * again more than three quarters full, as at a start (or the server has
 * closed).
 * KORIVA_SYNC_BUFFERING reports it. */
#define KORIVA_CONFIG_REBUFFER 0x10004u
/* 1 (with KORIVA_CONFIG_REBUFFER and KORIVA_CONFIG_NET_RECONNECT): audio
 * already stale is not played. A stream that ran dry, or whose process or
 * machine was suspended (the device went unfed for over a second, by
 * CLOCK_BOOTTIME), drops what it holds and connects anew at once, so it
 * plays as far behind the station as a fresh start does. The new
 * connection is reported as a reconnect (KORIVA_SYNC_RECONNECT). */
#define KORIVA_CONFIG_LIVE_EDGE 0x10005u
/* 1: BASS_ChannelPlay fades a stream in over 50 ms, and BASS_StreamFree of
 * a playing stream fades it out over 50 ms before it returns, so that one
 * stream played as another is freed is heard as a crossfade, not a gap.
 * A stream played while another plays takes over where the two carry the
 * same programme (a station's other quality): it stays silent while its
 * start is looked for in what the other played, and the other plays on,
 * for up to a few seconds, until the crossfade comes at the frame where the
 * new one continues its sound. Where nothing lines up (another programme,
 * a steady tone, silence) the crossfade comes at once, at the new one's
 * start. BASS_StreamFree of the one taken over from returns once the
 * crossfade has begun (at most 13 s). */
#define KORIVA_CONFIG_CROSSFADE 0x10006u
/* 1: each stream reports, about once a second while it downloads, what its
 * line carried (KORIVA_SYNC_LINE_RATE), so that the program can tell a line
 * too slow for the stream. */
#define KORIVA_CONFIG_QUALITY_WATCH 0x10009u

/* Flags of BASS_StreamCreateURL. */
#define BASS_STREAM_AUTOFREE 0x40000u  /* free the stream when it is stopped or ends */
#define BASS_STREAM_BLOCK    0x100000u /* download into a ring buffer of 5 s (KORIVA_CONFIG_NET_BUFFER) */
#define BASS_STREAM_STATUS   0x800000u /* pass the server's status line to the download callback */

/* Modes of BASS_StreamGetFilePosition. */
#define BASS_FILEPOS_END       2u /* capacity of the download buffer, bytes */
#define BASS_FILEPOS_CONNECTED 4u /* non-zero while the download connection is open */
#define BASS_FILEPOS_BUFFER    5u /* bytes downloaded and not yet decoded */

/* Tag types of BASS_ChannelGetTags. */
#define BASS_TAG_HTTP 3u /* HTTP header lines: zero-terminated texts, closed by an empty one */
#define BASS_TAG_ICY  4u /* ICY (Shoutcast) header lines, same form */
#define BASS_TAG_META 5u /* the last non-empty ICY metadata block, one text */

/* Sync types of BASS_ChannelSetSync. */
#define BASS_SYNC_META 4u /* runs whenever a non-empty ICY metadata block arrives */
/* Ours: runs as a stream reconnects (KORIVA_CONFIG_NET_RECONNECT), with data
 * KORIVA_RECONNECT_STARTED when its connection ended, the attempt's number
 * (1, 2, ...) as each attempt starts, KORIVA_RECONNECT_RESUMED when audio
 * flows again, and KORIVA_RECONNECT_GAVE_UP when it will try no more. */
#define KORIVA_SYNC_RECONNECT    0x10000u
#define KORIVA_RECONNECT_STARTED 0u
#define KORIVA_RECONNECT_RESUMED 0xFFFFFFFEu
#define KORIVA_RECONNECT_GAVE_UP 0xFFFFFFFFu
/* Ours: runs while a stream pauses for want of sound
 * (KORIVA_CONFIG_REBUFFER): with data 0 to 100, the download buffer's fill
 * against what resuming needs, as the pause starts and whenever that changes;
 * KORIVA_BUFFERING_RESUMED once the sound resumes. */
#define KORIVA_SYNC_BUFFERING    0x10001u
#define KORIVA_BUFFERING_RESUMED 0xFFFFFFFEu
/* Ours: runs about once a second while a stream downloads
 * (KORIVA_CONFIG_QUALITY_WATCH), with data the bits per second its
 * connection brought over that time, or KORIVA_LINE_RATE_AHEAD when the
 * download buffer was full at some time in it: the line then brought all
 * the stream asked for, and only the stream's pace held it back. */
#define KORIVA_SYNC_LINE_RATE  0x10002u
#define KORIVA_LINE_RATE_AHEAD 0xFFFFFFFFu

/* Attributes of BASS_ChannelSetAttribute. */
#define BASS_ATTRIB_VOL 2u /* volume, 0.0 (silent) to 1.0 (full) */

/* Error codes (BASS_ErrorGetCode). Signed; our own numbering. The numbers
 * are aligned on their last digit, which clang-format would undo. */
/* clang-format off */
#define KORIVA_OK                   0  /* no error */
#define KORIVA_ERR_UNKNOWN       (-1)  /* something unexpected */
#define KORIVA_ERR_MEMORY           1  /* out of memory */
#define KORIVA_ERR_NOT_INIT         2  /* BASS_Init has not succeeded */
#define KORIVA_ERR_ALREADY          3  /* already initialised */
#define KORIVA_ERR_DEVICE           4  /* no usable output device */
#define KORIVA_ERR_HANDLE           5  /* 0, unknown or freed handle */
#define KORIVA_ERR_PARAM            6  /* an argument is not allowed */
#define KORIVA_ERR_NOT_AVAILABLE    7  /* the requested tag, option or value does not exist */
#define KORIVA_ERR_CONNECT         10  /* host not found or connection refused */
#define KORIVA_ERR_TIMEOUT         11  /* the server did not answer or stalled */
#define KORIVA_ERR_HTTP_STATUS     12  /* the server answered with a status other than success */
#define KORIVA_ERR_SCHEME          13  /* an address with a scheme other than http/https */
#define KORIVA_ERR_REDIRECTS       14  /* too many redirects, or a redirect loop */
#define KORIVA_ERR_BAD_RESPONSE    15  /* the server's answer is malformed or too large */
#define KORIVA_ERR_FORMAT          16  /* the data is not audio the engine can decode */
#define KORIVA_ERR_PLAYLIST        17  /* a playlist without a playable entry, or playlists nested too deep / in a loop */
#define KORIVA_ERR_ABORTED         18  /* the open was aborted by BASS_StreamFree or BASS_Free */
#define KORIVA_ERR_TLS             19  /* the secure connection could not be made */
#define KORIVA_ERR_ENDED           20  /* the stream has ended */
/* clang-format on */

KORIVA_AUDIO_API uint32_t BASS_GetVersion(void);

/* Opens the output device. device -1 = the default device; freq is the
 * output rate (44100); win and clsid are accepted and not used. Fails with
 * KORIVA_ERR_DEVICE when there is no usable output device. */
KORIVA_AUDIO_API KorivaBool BASS_Init(int32_t device, uint32_t freq, uint32_t flags, void *win, const void *clsid);

/* Aborts every connection, frees every stream and closes the device. */
KORIVA_AUDIO_API KorivaBool BASS_Free(void);

KORIVA_AUDIO_API KorivaBool BASS_SetConfig(uint32_t option, uint32_t value);
KORIVA_AUDIO_API KorivaBool BASS_SetConfigPtr(uint32_t option, const void *value);

/* The calling thread's code of its last call. */
KORIVA_AUDIO_API int32_t BASS_ErrorGetCode(void);

/* Opens url (8-bit text) as a stream. Returns once connected (with
 * BASS_CONFIG_NET_PREBUF 0: once the server answered and the format is
 * known), giving the handle, or 0 on failure. offset must be 0. */
KORIVA_AUDIO_API KorivaStream BASS_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags,
                                                   KorivaDownloadProc proc, void *user);

KORIVA_AUDIO_API KorivaBool BASS_StreamFree(KorivaStream handle);

/* All bits set on failure. */
KORIVA_AUDIO_API uint64_t BASS_StreamGetFilePosition(KorivaStream handle, uint32_t mode);

/* Null on failure. */
KORIVA_AUDIO_API const char *BASS_ChannelGetTags(KorivaStream handle, uint32_t tags);

/* 0 on failure. */
KORIVA_AUDIO_API KorivaSync BASS_ChannelSetSync(KorivaStream handle, uint32_t type, uint64_t param, KorivaSyncProc proc,
                                                void *user);

KORIVA_AUDIO_API KorivaBool BASS_ChannelPlay(KorivaStream handle, KorivaBool restart);
KORIVA_AUDIO_API KorivaBool BASS_ChannelStop(KorivaStream handle);
KORIVA_AUDIO_API KorivaBool BASS_ChannelSetAttribute(KorivaStream handle, uint32_t attrib, float value);

/* Peak level of the last 20 ms as the device played it: left in the low 16
 * bits, right in the high 16 bits, each 0 to 32768. All bits set on failure. */
KORIVA_AUDIO_API uint32_t BASS_ChannelGetLevel(KorivaStream handle);

#ifdef __cplusplus
}
#endif

#endif /* KORIVA_AUDIO_H */
