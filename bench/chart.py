#!/usr/bin/env python3
"""Draws results.json as a bar chart: each figure's ratio (ours / reference), green when its
target is met, red when not, with the target marked. Usage: chart.py results.json results.png"""
import json
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt


def write_chart(rows, path):
    names = [r["figure"] for r in rows][::-1]
    ratios = [r["ratio"] for r in rows][::-1]
    colors = ["#3caa50" if r["met"] else "#d23c32" for r in rows][::-1]
    fig, ax = plt.subplots(figsize=(9, 0.32 * len(rows) + 1.2))
    ax.barh(names, ratios, color=colors)
    for y, r in enumerate(rows[::-1]):
        label = "%.3f" % r["ratio"]
        right = r["ratio"]
        if r["target"].startswith("<="):
            limit = float(r["target"][2:])
            ax.plot([limit] * 2, [y - 0.4, y + 0.4], color="black", linewidth=2)
            right = max(right, limit)
        else:  # a target in the figure's own unit
            label += "   (%.1f vs %.1f %s, target %s)" % (r["ours"], r["reference"], r["unit"], r["target"])
        ax.text(right + 0.02, y, label, va="center", fontsize=8)
    ax.axvline(1.0, color="grey", linewidth=0.8, linestyle=":")
    ax.set_xlabel("ours / reference (black mark: target, at most)")
    ax.set_xlim(0, 1.9)
    ax.tick_params(axis="y", labelsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        write_chart(json.load(f)["figures"], sys.argv[2])
