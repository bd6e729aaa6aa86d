/* Clock board firmware for an ATmega328P at 16 MHz: receives a clock download on USART0
 * (9600 8N1, receive only) and writes it to the DS1307 on the TWI bus. Nothing is sent back. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "clock_setting.h"
#include "download.h"

#ifndef BOARD_UBRR
/* With U2X: 16 MHz / (8 * (207 + 1)) = 9615 bit/s, 0.16 % above 9600. */
#define BOARD_UBRR 207
#endif

enum {
    ds1307Write = 0x68 << 1, /* SLA+W */
    twiStatusMask = 0xF8,
    twiStarted = 0x08,
    twiAddressAcked = 0x18,
    twiDataAcked = 0x28,
    /* A bus stuck by a missing or faulty chip must not hang the board. */
    twiTimeoutMs = 5,
};

static volatile uint32_t milliseconds;

ISR(TIMER0_COMPA_vect) {
    ++milliseconds;
}

static uint32_t millisecondsNow(void) {
    uint32_t now;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        now = milliseconds;
    }
    return now;
}

static void startMillisecondTimer(void) {
    TCCR0A = 1 << WGM01;                /* CTC */
    TCCR0B = (1 << CS01) | (1 << CS00); /* 16 MHz / 64 */
    OCR0A = 249;                        /* 250 counts: 1 kHz */
    TIMSK0 = 1 << OCIE0A;
}

static void startReceiver(void) {
    UBRR0 = BOARD_UBRR;
    UCSR0A = 1 << U2X0;
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00); /* asynchronous, 8 data bits, no parity, 1 stop */
    UCSR0B = 1 << RXEN0;
}

static void startTwi(void) {
    TWSR = 0;  /* prescaler 1 */
    TWBR = 72; /* 16 MHz / (16 + 2 * 72) = 100 kHz */
}

static bool twiAwait(uint8_t flagMask, uint8_t flagsWanted) {
    uint32_t start = millisecondsNow();
    while ((TWCR & flagMask) != flagsWanted) {
        if (millisecondsNow() - start > twiTimeoutMs) {
            return false;
        }
    }
    return true;
}

static bool twiCommand(uint8_t extraBits) {
    TWCR = (1 << TWINT) | (1 << TWEN) | extraBits;
    return twiAwait(1 << TWINT, 1 << TWINT);
}

static uint8_t twiStatus(void) {
    return TWSR & twiStatusMask;
}

static bool twiSend(uint8_t byte) {
    TWDR = byte;
    return twiCommand(0) && twiStatus() == twiDataAcked;
}

static void twiStop(void) {
    TWCR = (1 << TWINT) | (1 << TWEN) | (1 << TWSTO);
    twiAwait(1 << TWSTO, 0);
}

/* Writes count bytes to the DS1307 from register first on; its register pointer advances by
 * itself. Returns false when the chip did not take every byte. */
static bool writeDs1307(uint8_t first, const uint8_t* bytes, uint8_t count) {
    bool written = false;
    if (twiCommand(1 << TWSTA) && twiStatus() == twiStarted) {
        TWDR = ds1307Write;
        /* A real chip answers SLA+W with 18h; simavr 1.6 reports 28h there. */
        if (twiCommand(0) && (twiStatus() == twiAddressAcked || twiStatus() == twiDataAcked) &&
            twiSend(first)) {
            written = true;
            for (uint8_t i = 0; i < count && written; ++i) {
                written = twiSend(bytes[i]);
            }
        }
    }
    twiStop();
    return written;
}

/* Sets the clock to the time the download's sample has reached by now, registers 00h-06h in
 * one transfer: the chip restarts its countdown as the seconds go in, so the new time counts
 * from this moment, and the rest follows well within that second. */
static void setClock(const Download* download) {
    uint8_t registers[clockRegisterCount];
    clockSetting(download->bytes, sampleAgeSeconds(millisecondsNow() - download->firstByteMs),
                 registers);
    writeDs1307(0x00, registers, clockRegisterCount);
}

int main(void) {
    startMillisecondTimer();
    startReceiver();
    startTwi();
    sei();

    static Download download;
    for (;;) {
        uint8_t status = UCSR0A;
        if (status & (1 << RXC0)) {
            /* The error flags belong to the byte in UDR0: read them first. */
            bool lineError = (status & ((1 << FE0) | (1 << DOR0))) != 0;
            uint8_t byte = UDR0;
            if (downloadTake(&download, byte, lineError, millisecondsNow())) {
                setClock(&download);
            }
        }
    }
}
