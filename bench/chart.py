#!/usr/bin/env python3
"""Draws results.json as a bar chart: each figure's ratio (ours / reference), green when its
target is met, red when not, grey when it was not measured, with the target marked.
Usage: chart.py results.json results.png"""
import json
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt


XMAX = 1.9  # ratios beyond it are drawn to the edge, their value written beside


def write_chart(rows, path):
    names = [r["figure"] for r in rows][::-1]
    ratios = [min(r["ratio"], XMAX) if r["ratio"] is not None else 0 for r in rows][::-1]
    colors = ["#999999" if r["met"] is None else "#3caa50" if r["met"] else "#d23c32" for r in rows][::-1]
    fig, ax = plt.subplots(figsize=(9, 0.32 * len(rows) + 1.2))
    ax.barh(names, ratios, color=colors)
    for y, r in enumerate(rows[::-1]):
        if r["ratio"] is None:  # not measured in this run
            ax.text(0.02, y, "n/a", va="center", fontsize=8)
            continue
        label = "%.3f" % r["ratio"]
        right = min(r["ratio"], XMAX)
        if r["target"].startswith("<="):
            limit = float(r["target"][2:])
            ax.plot([limit] * 2, [y - 0.4, y + 0.4], color="black", linewidth=2)
            right = max(right, limit)
        else:  # a target in the figure's own unit
            label += "   (%.1f vs %.1f %s, target %s)" % (r["ours"], r["reference"], r["unit"], r["target"])
        if right >= XMAX:
            ax.text(XMAX - 0.02, y, label, va="center", ha="right", fontsize=8, color="white")
        else:
            ax.text(right + 0.02, y, label, va="center", fontsize=8)
    ax.axvline(1.0, color="grey", linewidth=0.8, linestyle=":")
    ax.set_xlabel("ours / reference (black mark: target, at most; grey: not measured)")
    ax.set_xlim(0, XMAX)
    ax.tick_params(axis="y", labelsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        write_chart(json.load(f)["figures"], sys.argv[2])
