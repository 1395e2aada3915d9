"""Fits many landmark sequences in parallel on a Dask cluster with face_fit.fit_many.

Each sequence (the frames of one face: an N x 68 x 2 array and the image size) is one task.
fit_many fits it on a fitter of its own inside a worker, so the face's identity and the
landmark set's hysteresis carry over within the sequence exactly as in a serial run, and
the result comes back as a FrameBatch of arrays. Sequences are independent, so the results
equal the serial run's, number for number.

    # the host's or face-fit's records: one sequence per file and track, refitted
    python3 examples/python/dask_fit_many.py records.jsonl [more.jsonl ...]
    # on a running cluster instead of two local worker processes
    python3 examples/python/dask_fit_many.py --scheduler tcp://scheduler:8786 records.jsonl

The workers need face_fit importable (pip install . on each, or PYTHONPATH and
FACE_FIT_LIBRARY in their environment; a LocalCluster's workers inherit this process's).
Needs Dask's distributed scheduler (Debian: python3-distributed).
"""

import argparse
import json
import sys

import numpy

import face_fit


def fit_sequences(client, sequences, **options):
    """Fits each (landmarks, width, height) sequence as one task; FrameBatch per sequence,
    in order. options are fit_many's (iterations, landmark_set, robust, focal_length, ...)."""
    landmarks = [numpy.asarray(s[0], dtype=numpy.float32) for s in sequences]
    widths = [s[1] for s in sequences]
    heights = [s[2] for s in sequences]
    futures = client.map(face_fit.fit_many, landmarks, widths, heights, pure=False, **options)
    return client.gather(futures)


def read_sequences(paths):
    """(name, landmarks, width, height) per file and track of JSON-lines records that hold
    "landmarks" (face-fit's and face-fit-dlib's records do), frames in file order."""
    sequences = {}
    for path in paths:
        with open(path) as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if not isinstance(record, dict) or not record.get("landmarks"):
                    continue
                key = (path, record.get("track", record.get("source")))
                entry = sequences.setdefault(key, ([], record["width"], record["height"]))
                entry[0].append(record["landmarks"])
    return [("%s track %s" % key, numpy.array(lm, dtype=numpy.float32), w, h)
            for key, (lm, w, h) in sequences.items()]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("records", nargs="+", help="JSON-lines records with landmarks")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--landmarks", default="auto", choices=face_fit.LANDMARK_SETS)
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    sequences = read_sequences(args.records)
    if not sequences:
        sys.exit("no records with landmarks in " + ", ".join(args.records))
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, processes=True, threads_per_worker=1,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        batches = fit_sequences(client, [s[1:] for s in sequences],
                                landmark_set=args.landmarks)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for (name, landmarks, _, _), batch in zip(sequences, batches):
        ok = numpy.asarray(batch.ok)
        print("%s: %d frames, %d fitted; yaw %.1f to %.1f deg, median quality %.3f"
              % (name, len(batch), ok.sum(), numpy.nanmin(batch.yaw), numpy.nanmax(batch.yaw),
                 numpy.nanmedian(batch.quality)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
