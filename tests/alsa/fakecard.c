/* A fake sound card for the mixer tests: an ALSA external control plugin.
 *
 * Loaded through a test .asoundrc:
 *   ctl_type.tessalyfake { lib "/path/libtessaly_fakecard.so" }
 *   ctl.fake { type tessalyfake style "switches" state "/path/state" }
 *
 * style picks how the card presents its capture sources, one of the three ways real cards do:
 *   switches     every source has its own capture switch ("Mic Capture Switch", ...); "Aux" has
 *                only a playback switch and "Mic" also a playback (loop-back) switch
 *   capsource    a "Capture Source" enumeration (alsa-lib splits it into one capture-exclusive
 *                element per item)
 *   inputsource  an "Input Source" enumeration, which stays one enumerated element
 * Every open of the control reads the element values from the state file and every write saves
 * them there, so separate opens (the mixer under test, the test's own check) share one card.
 * Like a real card, every change of a value is reported as an element event to the open that
 * subscribed (through a pipe as its poll descriptor), so alsa-lib reads again the simple
 * elements that share the element (the items of "Capture Source").
 * The file holds one line per element: its name and its values. */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Also the base of the pending queue's size. The largest style, "switches", uses 10 of the 16
   places. */
#define MAX_ELEMS 16
#define MAX_ITEMS 8

/* For an integer or boolean, max is the highest value; for an enumeration it is the number of
   items, so valid values end at max - 1. At most two channels fit in value, so count must not
   exceed 2. */
typedef struct {
    const char* name;
    int type; /* SND_CTL_ELEM_TYPE_BOOLEAN, _INTEGER or _ENUMERATED */
    unsigned int count;
    long max;
    const char* items[MAX_ITEMS];
    long value[2];
} fake_elem_t;

/* One open of the control. ext is embedded here and its private_data points back to the card,
   which is how each callback reaches its state. An element's index in elems serves as its key
   everywhere. */
typedef struct {
    snd_ctl_ext_t ext;
    char state_path[4096];
    int n_elems;
    fake_elem_t elems[MAX_ELEMS];
    int subscribed;
    int pipe_fd[2];
    int pending[MAX_ELEMS * 4]; /* elements with a value event not yet read */
    int n_pending;
} fake_card_t;

/* Keeps the queue and the pipe in step: one byte in the pipe for each entry in pending, so the
   descriptor polls readable exactly while events wait. With no subscriber or 64 entries waiting
   the event is dropped, and a failed write takes its entry back. 64 bytes are far below what a
   pipe holds, so the write does not block. */
static void notify(fake_card_t* card, int key) {
    if (!card->subscribed || card->n_pending >= (int)(sizeof card->pending / sizeof(int))) return;
    card->pending[card->n_pending++] = key;
    char byte = 1;
    if (write(card->pipe_fd[1], &byte, 1) != 1) card->n_pending--;
}

/* An element beyond the table's end is dropped without an error, so a longer style needs a larger
   MAX_ELEMS. */
static void add(fake_card_t* card, fake_elem_t elem) {
    if (card->n_elems < MAX_ELEMS) card->elems[card->n_elems++] = elem;
}

/* Both values are set even for a one-channel element, and both reach the state file. "Mic Playback
   Switch" therefore starts as "1 1", while "Mic Capture Switch" goes from "0 0" to "1 0" when it
   is switched on, since only the first value is ever written. */
static fake_elem_t boolean(const char* name, unsigned int count, long on) {
    fake_elem_t e = {name, SND_CTL_ELEM_TYPE_BOOLEAN, count, 1, {NULL}, {on, on}};
    return e;
}

/* Ranges from 0 to 31 and starts at 20 on both channels. */
static fake_elem_t volume(const char* name, unsigned int count) {
    fake_elem_t e = {name, SND_CTL_ELEM_TYPE_INTEGER, count, 31, {NULL}, {20, 20}};
    return e;
}

/* The order of the add calls fixes the keys, and with them the numids reported in events.
   alsa-lib's mixer groups elements by name, taking endings such as "Capture Switch" and "Playback
   Volume" as parts of one simple element, so the names must keep that form. */
static int build(fake_card_t* card, const char* style) {
    if (strcmp(style, "switches") == 0) {
        add(card, boolean("Capture Switch", 2, 1));
        add(card, volume("Capture Volume", 2));
        add(card, boolean("Mic Playback Switch", 1, 1));
        add(card, volume("Mic Playback Volume", 1));
        add(card, boolean("Mic Capture Switch", 1, 0));
        add(card, volume("Mic Capture Volume", 1));
        add(card, boolean("Line Capture Switch", 2, 1));
        add(card, boolean("CD Capture Switch", 2, 0));
        add(card, boolean("Aux Playback Switch", 2, 1));
        add(card, volume("Aux Playback Volume", 2));
        return 0;
    }
    if (strcmp(style, "capsource") == 0) {
        /* Two channels and four items; the starting value 2 selects "Line" on both. */
        fake_elem_t source = {"Capture Source", SND_CTL_ELEM_TYPE_ENUMERATED, 2, 4,
                              {"Mic", "CD", "Line", "Mix"}, {2, 2}};
        add(card, source);
        add(card, boolean("Capture Switch", 2, 1));
        add(card, volume("Capture Volume", 2));
        add(card, boolean("Mic Playback Switch", 1, 0));
        add(card, volume("Mic Playback Volume", 1));
        add(card, boolean("Line Playback Switch", 2, 1));
        add(card, volume("Line Playback Volume", 2));
        return 0;
    }
    if (strcmp(style, "inputsource") == 0) {
        /* One channel, starting at item 2, "Line". The second value is only carried along in the
           state file, so choosing "Rear Mic" saves "1 0". */
        fake_elem_t source = {"Input Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 4,
                              {"Front Mic", "Rear Mic", "Line", "CD"}, {2, 0}};
        add(card, source);
        add(card, boolean("Capture Switch", 2, 1));
        add(card, volume("Capture Volume", 2));
        add(card, volume("Front Mic Boost Volume", 2));
        add(card, boolean("Master Playback Switch", 1, 1));
        add(card, volume("Master Playback Volume", 1));
        return 0;
    }
    return -EINVAL;
}

static int save_state(fake_card_t* card);

/* Reads the values saved by earlier opens; a new card saves its starting values. */
static void load_state(fake_card_t* card) {
    FILE* f = fopen(card->state_path, "r");
    /* A file that cannot be opened is taken for a new card. The result of the save is ignored, so
       the card still opens with its starting values. */
    if (f == NULL) {
        save_state(card);
        return;
    }
    char line[256];
    while (fgets(line, sizeof line, f) != NULL) {
        /* Element names contain spaces, so a tab separates the name from the values. Lines without
           one are skipped. */
        char* tab = strchr(line, '\t');
        if (tab == NULL) continue;
        *tab = '\0';
        /* Names this style does not have are ignored, and elements the file does not mention keep
           their starting values. That is why build must run before load_state. */
        for (int i = 0; i < card->n_elems; ++i) {
            if (strcmp(card->elems[i].name, line) == 0)
                sscanf(tab + 1, "%ld %ld", &card->elems[i].value[0], &card->elems[i].value[1]);
        }
    }
    fclose(f);
}

/* Rewrites the whole file from this open's values, always with two numbers per element whatever
   its count, which is the form load_state reads back. */
static int save_state(fake_card_t* card) {
    FILE* f = fopen(card->state_path, "w");
    if (f == NULL) return -errno;
    for (int i = 0; i < card->n_elems; ++i)
        fprintf(f, "%s\t%ld %ld\n", card->elems[i].name, card->elems[i].value[0],
                card->elems[i].value[1]);
    /* Buffered output may fail only when it is flushed, so the result of fclose decides whether
       the save worked. */
    return fclose(f) == 0 ? 0 : -EIO;
}

/* Releases what the open function acquired. ext lies inside the card, so it is gone as well after
   the free. */
static void fake_close(snd_ctl_ext_t* ext) {
    fake_card_t* card = ext->private_data;
    close(card->pipe_fd[0]);
    close(card->pipe_fd[1]);
    free(card);
}

static int fake_elem_count(snd_ctl_ext_t* ext) {
    return ((fake_card_t*)ext->private_data)->n_elems;
}

/* Sets no numid, only the interface and the name, which fake_find_elem can match. */
static int fake_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    fake_card_t* card = ext->private_data;
    if (offset >= (unsigned int)card->n_elems) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, card->elems[offset].name);
    return 0;
}

static snd_ctl_ext_key_t fake_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    fake_card_t* card = ext->private_data;
    unsigned int numid = snd_ctl_elem_id_get_numid(id);
    /* Numids count from 1 and keys from 0, so numid 3 gives key 2. A numid of 0 means none was
       given, and the search then goes by name. */
    if (numid > 0 && numid <= (unsigned int)card->n_elems) return numid - 1;
    const char* name = snd_ctl_elem_id_get_name(id);
    for (int i = 0; i < card->n_elems; ++i)
        if (strcmp(card->elems[i].name, name) == 0) return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

/* Like the callbacks below, indexes elems with the key unchecked, relying on keys that came from
   fake_find_elem. */
static int fake_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type,
                              unsigned int* acc, unsigned int* count) {
    fake_card_t* card = ext->private_data;
    *type = card->elems[key].type;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = card->elems[key].count;
    return 0;
}

static int fake_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin,
                                 long* imax, long* istep) {
    fake_card_t* card = ext->private_data;
    *imin = 0;
    *imax = card->elems[key].max;
    *istep = 1;
    return 0;
}

/* Here max is the item count itself, 4 for both source enumerations. */
static int fake_get_enumerated_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key,
                                    unsigned int* items) {
    *items = (unsigned int)((fake_card_t*)ext->private_data)->elems[key].max;
    return 0;
}

static int fake_get_enumerated_name(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item,
                                    char* name, size_t name_max_len) {
    fake_elem_t* e = &((fake_card_t*)ext->private_data)->elems[key];
    if (item >= (unsigned int)e->max) return -EINVAL;
    snprintf(name, name_max_len, "%s", e->items[item]);
    return 0;
}

/* Answers from memory, booleans included; the file is read only when the control is opened. Just
   count values are copied, so a one-channel element fills one place. */
static int fake_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    fake_elem_t* e = &((fake_card_t*)ext->private_data)->elems[key];
    for (unsigned int i = 0; i < e->count; ++i) value[i] = e->value[i];
    return 0;
}

/* Returns 1 when a value changed, 0 when none did, or the error from saving. The file is written
   before the event goes out, so whoever reacts to the event finds the new values there. */
static int fake_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    fake_card_t* card = ext->private_data;
    fake_elem_t* e = &card->elems[key];
    int changed = 0;
    for (unsigned int i = 0; i < e->count; ++i) {
        /* The comparison must come before the assignment. Going from 0 0 to 1 0 gives 1 from the
           first channel, and the unchanged second one leaves it standing. */
        changed |= e->value[i] != value[i];
        e->value[i] = value[i];
    }
    int err = save_state(card);
    if (changed) notify(card, (int)key);
    return err < 0 ? err : changed;
}

static int fake_read_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    fake_elem_t* e = &((fake_card_t*)ext->private_data)->elems[key];
    for (unsigned int i = 0; i < e->count; ++i) items[i] = (unsigned int)e->value[i];
    return 0;
}

static int fake_write_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    fake_card_t* card = ext->private_data;
    fake_elem_t* e = &card->elems[key];
    int changed = 0;
    for (unsigned int i = 0; i < e->count; ++i) {
        /* With four items, 3 is the last index accepted and 4 is refused. */
        if (items[i] >= (unsigned int)e->max) return -EINVAL;
        changed |= e->value[i] != (long)items[i];
        e->value[i] = items[i];
    }
    int err = save_state(card);
    if (changed) notify(card, (int)key);
    return err < 0 ? err : changed;
}

/* Affects only later changes: events already queued when the subscription ends stay in the queue. */
static void fake_subscribe_events(snd_ctl_ext_t* ext, int subscribe) {
    ((fake_card_t*)ext->private_data)->subscribed = subscribe;
}

static int fake_read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
    fake_card_t* card = ext->private_data;
    /* Asked before the pipe is touched, because reading an empty pipe would block. */
    if (card->n_pending == 0) return -EAGAIN;
    char byte;
    /* Takes out the byte that notify wrote for this entry, so the descriptor stops polling
       readable once the queue is empty. */
    if (read(card->pipe_fd[0], &byte, 1) != 1) return -EAGAIN;
    int key = card->pending[0];
    /* Events leave in the order they came. The count is lowered first, so with three waiting the
       remaining two move down. */
    memmove(card->pending, card->pending + 1, (size_t)(--card->n_pending) * sizeof(int));
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    /* The reverse of the step in fake_find_elem: key 2 is reported as numid 3. */
    snd_ctl_elem_id_set_numid(id, (unsigned int)key + 1);
    snd_ctl_elem_id_set_name(id, card->elems[key].name);
    *event_mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

/* Booleans go through the integer callbacks. Entries not named here are null, which suits a card
   that has no elements of other types. */
static const snd_ctl_ext_callback_t fake_callback = {
    .close = fake_close,
    .elem_count = fake_elem_count,
    .elem_list = fake_elem_list,
    .find_elem = fake_find_elem,
    .get_attribute = fake_get_attribute,
    .get_integer_info = fake_get_integer_info,
    .get_enumerated_info = fake_get_enumerated_info,
    .get_enumerated_name = fake_get_enumerated_name,
    .read_integer = fake_read_integer,
    .read_enumerated = fake_read_enumerated,
    .write_integer = fake_write_integer,
    .write_enumerated = fake_write_enumerated,
    .subscribe_events = fake_subscribe_events,
    .read_event = fake_read_event,
};

/* The macro supplies the plugin's open function with its parameters handlep, name, root, conf and
   mode. Until snd_ctl_ext_create succeeds, each error path has to release what was acquired so
   far; afterwards fake_close does it. */
SND_CTL_PLUGIN_DEFINE_FUNC(tessalyfake) {
    (void)root;
    const char* style = "switches";
    const char* state = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        /* A style or state whose value is not a string fails this test and ends in the unknown
           field error below. */
        if (strcmp(id, "style") == 0 && snd_config_get_string(n, &style) >= 0) continue;
        if (strcmp(id, "state") == 0 && snd_config_get_string(n, &state) >= 0) continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    /* A style may be left out, giving "switches", but a state file must be named. */
    if (state == NULL) {
        SNDERR("No state file given");
        return -EINVAL;
    }

    /* The zeroed memory matters: the element count, the subscription and the pending count all
       start at 0. */
    fake_card_t* card = calloc(1, sizeof *card);
    if (card == NULL) return -ENOMEM;
    /* The string belongs to the configuration, so the card keeps its own copy for the saves that
       follow later. */
    snprintf(card->state_path, sizeof card->state_path, "%s", state);
    int err = build(card, style);
    if (err < 0) {
        free(card);
        return err;
    }
    load_state(card);

    card->ext.version = SND_CTL_EXT_VERSION;
    card->ext.card_idx = 0;
    snprintf(card->ext.id, sizeof card->ext.id, "Fake");
    snprintf(card->ext.driver, sizeof card->ext.driver, "Fake");
    snprintf(card->ext.name, sizeof card->ext.name, "Fake card");
    snprintf(card->ext.longname, sizeof card->ext.longname, "Fake card (%s)", style);
    snprintf(card->ext.mixername, sizeof card->ext.mixername, "Fake %s", style);
    if (pipe(card->pipe_fd) < 0) {
        free(card);
        return -errno;
    }
    /* The read end is what alsa-lib polls for events; the write end stays with notify. */
    card->ext.poll_fd = card->pipe_fd[0];
    card->ext.callback = &fake_callback;
    card->ext.private_data = card;

    err = snd_ctl_ext_create(&card->ext, name, mode);
    if (err < 0) {
        /* The handle was not created, so the pipe and the card are released here. */
        close(card->pipe_fd[0]);
        close(card->pipe_fd[1]);
        free(card);
        return err;
    }
    *handlep = card->ext.handle;
    return 0;
}

/* Exports the versioned symbol that alsa-lib looks for when it loads the plugin library. */
SND_CTL_PLUGIN_SYMBOL(tessalyfake);
