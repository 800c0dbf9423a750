/*
 * liblurenta232: the reader-writer device library's public interface.
 *
 * Three parameter records and four functions. The records are handed over by address and copied;
 * the library keeps nothing a caller owns. No function lets a failure out other than as its
 * result code. One exchange runs at a time: the library is not meant for several threads at once.
 *
 * The wire protocol each function speaks is described in lurenta232/PROTOCOL.md; the devices it
 * drives and how one is chosen in lurenta232/devices/.
 *
 * Includable from C and C++.
 */
#ifndef LURENTA232_H
#define LURENTA232_H

#include <stddef.h>
#include <stdint.h>

/* Lurenta232.dll exports the four functions by name; elsewhere they are the shared library's only
 * visible symbols. */
#if defined(_WIN32) && defined(LURENTA232_BUILDING)
#define LURENTA232_API __declspec(dllexport)
#elif defined(_WIN32)
#define LURENTA232_API __declspec(dllimport)
#elif defined(LURENTA232_BUILDING)
#define LURENTA232_API __attribute__((visibility("default")))
#else
#define LURENTA232_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The records, byte for byte as the library reads them: little-endian integers, each at a
 * multiple of its own width. */

/* Which framing the library speaks. */
typedef struct TProtocolParams {
    uint8_t Protocol; /* 1: the reader protocol, version 1; anything else is refused */
    uint8_t Reserved1[3];
    int32_t Mode; /* 1; kept, no effect in this version */
} TProtocolParams;

/* The serial line. Each time-out is kept within 1..60000 ms (the log says when one was
 * changed). */
typedef struct TPortParams {
    int32_t Size; /* sizeof(TPortParams), 24; another value refuses the record */
    uint8_t Port; /* the COM number: ports/COMn beside the program, else the n-th system port;
                     0 = not set */
    uint8_t Reserved1[3];
    int32_t Baud;            /* line speed, bits per second */
    int32_t WriteTimeout;    /* ms for the request's bytes to leave the port */
    int32_t TotalTimeout;    /* ms to wait for the first byte of the answer */
    int32_t NextCharTimeout; /* ms to wait for each further byte of the answer */
} TPortParams;

#define LURENTA232_LOG_PATH_CAPACITY 261 /* 260 characters and the terminator */

/* The exchange log. Each text field must carry its terminator within the field, or the record is
 * refused (a path or pattern is never cut). */
typedef struct TLogParams {
    int32_t Size;                               /* sizeof(TLogParams), 376 */
    char LogFile[LURENTA232_LOG_PATH_CAPACITY]; /* UTF-8; empty: no log */
    char TimeFormat[65];    /* dd mm yyyy yy hh nn ss zzz; other characters stand for themselves */
    char SendPrefix[21];    /* leads the bytes of each request */
    char ReceivePrefix[21]; /* leads the bytes of each answer */
    uint16_t Reserved2;     /* 155 by convention; no meaning in this library */
    uint8_t Reserved3;      /* 75 by convention; no meaning in this library */
    uint8_t Reserved4;
} TLogParams;

/*
 * W_SetProtocolParams, W_SetPortParams, W_SetLogParams
 *
 * Set the framing, the serial line or the exchange log for the exchanges that follow.
 *
 * params  read only, copied before the call returns; null refuses the call.
 *
 * Returns 0 when taken, 3 when refused (null, a wrong size field, an unknown protocol, a text
 * field without its terminator). A refused record leaves the previous values in force. A new
 * port record closes the open line; the next exchange opens it again with the new values.
 */
LURENTA232_API uint8_t W_SetProtocolParams(const TProtocolParams* params);
LURENTA232_API uint8_t W_SetPortParams(const TPortParams* params);
LURENTA232_API uint8_t W_SetLogParams(const TLogParams* params);

#define LURENTA232_MAX_REQUEST_DATA 63

/*
 * W_IO
 *
 * One blocking command exchange with the reader-writer, ended by the port record's time-outs and
 * the device's own documented time for the command, whatever the device sends.
 *
 * address         always 0; accepted and not sent.
 * command         the command byte (PROTOCOL.md, "Commands"; 0x40 reads any card, "Reading any
 *                 card").
 * dataLength      number of bytes at data, 0..LURENTA232_MAX_REQUEST_DATA.
 * data            read only, dataLength bytes; may be null when dataLength is 0.
 * responseLength  in: the capacity of response; out: the number of bytes written there. Must not
 *                 be null.
 * response        receives the answer's data, never beyond the capacity (an answer that does not
 *                 fit is a failure, never cut); may be null when the capacity is 0.
 *
 * Returns the result code: the reader's status byte (0 or 0x55 success, 1..7 NACK1..NACK7), or a
 * failure of the link: 248 bad checksum, 249 answer cannot be parsed, 250 port not set,
 * 251 invalid arguments, 252 read error, 253 write error, 254 port cannot be opened,
 * 255 no answer. A failure of the line closes it; the next exchange opens it again.
 */
LURENTA232_API uint8_t W_IO(uint8_t address, uint8_t command, int32_t dataLength,
                            const uint8_t* data, int32_t* responseLength, uint8_t* response);

/* Why the device refused the last request before anything reached a card. Each names something the
 * operator can change; a reason not listed here may come from a newer library and is shown as its
 * number. */
#define LURENTA232_REFUSAL_NONE 0 /* no refusal with a reason (or no exchange yet) */
#define LURENTA232_REFUSAL_LOCK                                                          \
    1                                /* the card flag asks for locked blocks; the device \
                                        cannot set a lock bit */
#define LURENTA232_REFUSAL_NO_CHIP 2 /* the card flag names no chip */
#define LURENTA232_REFUSAL_CHIP 3    /* the device cannot write block 0 for the flag's chip */
#define LURENTA232_REFUSAL_PASSWORD_ONLY                                                     \
    4                                 /* the device's firmware writes only in password mode, \
                                         which the card flag does not ask for */
#define LURENTA232_REFUSAL_PASSWORD 5 /* the device cannot write a card with a password */
#define LURENTA232_REFUSAL_FAMILY 6   /* the device does not write or read this card family */
#define LURENTA232_REFUSAL_CODE 7     /* the device cannot carry this code (its range) */
#define LURENTA232_REFUSAL_DEVICE_BUSY                                                      \
    8                                   /* the device is busy with something of its own (an \
                                          application open on it) */
#define LURENTA232_REFUSAL_BLANK 9      /* the device cannot write the blank [Reader] Blank names */
#define LURENTA232_REFUSAL_CHIP_5557 10 /* the device writes block 0 for a 5557 only */

/*
 * W_LastRefusal
 *
 * The reason (LURENTA232_REFUSAL_*) of the last W_IO or W_CheckRequest, when it was refused for
 * one of the reasons above; LURENTA232_REFUSAL_NONE otherwise. Each exchange starts with none.
 */
LURENTA232_API uint8_t W_LastRefusal(void);

/*
 * W_CheckRequest
 *
 * Whether the device, as the open line has seen it (its model, firmware and what it lists),
 * would refuse a request before anything reaches a card. Sends nothing. The arguments are those
 * of W_IO without the answer.
 *
 * Returns 0 when nothing known stands in the way (the device may still refuse the exchange
 * itself; before the first exchange of a line nothing is known), else the result code W_IO would
 * give, with W_LastRefusal saying why; 251 for invalid arguments.
 */
LURENTA232_API uint8_t W_CheckRequest(uint8_t command, int32_t dataLength, const uint8_t* data);

/*
 * W_StopReading
 *
 * stop 1: a read of cards (a read command or the read of any card) running now in W_IO on
 * another thread, or the next one to start, ends at its next look at the line and answers as
 * though no card lay there (NACK6), leaving the device ready for the next request; a device
 * that cannot end its read early finishes it. stop 0: the request is withdrawn. The request
 * stays until withdrawn. Writes and the capability query never look at it.
 *
 * The one function that may be called while W_IO runs on another thread.
 */
LURENTA232_API void W_StopReading(uint8_t stop);

#ifdef __cplusplus
}
#endif

#endif /* LURENTA232_H */
