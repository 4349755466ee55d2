// Matrix pictures: one raw PBM file per round.
#include "kelvo/f4.h"

#include "kelvo/memory.h"

#include <cerrno>
#include <cstring>

// Draws a matrix as a raw bitmap, one pixel per entry, black where the entry is a term.
// write_pbm_file writes the header, sizes two buffers for all rows, then passes the rows of rr and
// those of tr to write_raster_line, which sorts a copy of the column indices with pbm_cmp and sets
// their bits. A file error only costs the picture: it ends in a warning, and the caller gets no
// status.
int pbm_cmp(const void *a, const void *b)
{
    const int32_t x = *(const int32_t *)a;
    const int32_t y = *(const int32_t *)b;
    return (x > y) - (x < y);
}

static int write_raster_line(FILE *f, const hm_t *row, const len_t nc, hm_t *scratch, unsigned char *line)
{
    const len_t len = row[ROW_LENGTH];
    memcpy(scratch, row + ROW_HEADER_WORDS, len * sizeof(hm_t));
    qsort(scratch, len, sizeof(hm_t), pbm_cmp);
    // Lines are padded to whole bytes: 10 columns take (10 + 7) / 8 = 2 bytes.
    const size_t nbytes = (nc + 7) / 8;
    memset(line, 0, nbytes);
    // The leftmost pixel is the high bit: column 10 sets 0x80 >> 2 = 0x20 in byte 1.
    for (len_t k = 0; k < len; ++k)
        if (scratch[k] < nc) line[scratch[k] / 8] |= (unsigned char)(0x80u >> (scratch[k] % 8));
    if (fwrite(line, 1, nbytes, f) != nbytes) return 0;
    return fflush(f) == 0;
}

void write_pbm_file(const mat_t *mat, const stat_t *st)
{
    const len_t nrows = mat->nru + mat->nrl;
    char name[200];
    snprintf(name, sizeof(name), "%d-%u-%u-%d.pbm", st->current_rd, nrows, mat->nc, st->current_deg);
    FILE *f = fopen(name, "wb");
    if (f == NULL) {
        fprintf(stderr, "Warning: cannot create matrix picture %s (%s); no picture written.\n", name,
                strerror(errno));
        return;
    }
    char header[512];
    const int hl = snprintf(header, sizeof(header), "P4\n# matrix size(%u, %u)\n%u %u\n", nrows, mat->nc,
                            mat->nc, nrows);
    int ok = fwrite(header, 1, (size_t)hl, f) == (size_t)hl;
    len_t maxlen = 1;
    for (len_t i = 0; i < mat->nru; ++i)
        if (mat->rr[i][ROW_LENGTH] > maxlen) maxlen = mat->rr[i][ROW_LENGTH];
    for (len_t i = 0; i < mat->nrl; ++i)
        if (mat->tr[i][ROW_LENGTH] > maxlen) maxlen = mat->tr[i][ROW_LENGTH];
    hm_t *scratch = (hm_t *)checked_malloc(maxlen * sizeof(hm_t));
    unsigned char *line = (unsigned char *)checked_malloc((mat->nc + 7) / 8 + 1);
    for (len_t i = 0; ok && i < mat->nru; ++i) ok = write_raster_line(f, mat->rr[i], mat->nc, scratch, line);
    for (len_t i = 0; ok && i < mat->nrl; ++i) ok = write_raster_line(f, mat->tr[i], mat->nc, scratch, line);
    free(scratch);
    free(line);
    // Closing can still report a failed write, so it counts towards ok.
    if (fclose(f) != 0) ok = 0;
    if (!ok) fprintf(stderr, "Warning: could not write matrix picture %s completely.\n", name);
}
