// The visual HTML editor's own script: makes the page editable, runs the tool bar's commands and
// tells the program about every change and where the cursor is. Every text from the program
// arrives as a JSON value, never as script text.
(function () {
    "use strict";
    if (window.qnEdit)
        return;
    var post = function (message) {
        if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qnEditor)
            window.webkit.messageHandlers.qnEditor.postMessage(JSON.stringify(message));
    };
    var styleText = "body {margin: 8 8} td, th {resize: horizontal} img, svg {resize: both; draggable: true}\n" +
        "qn-tag {background: #fff3c4; border: 1px dashed #c9a000; font-family: monospace; font-size: 90%;" +
        " white-space: pre-wrap}\n" +
        "::highlight(qn-block) {background-color: rgba(128, 128, 160, 0.31)}";
    try {
        var sheet = new CSSStyleSheet();
        sheet.replaceSync(styleText);
        document.adoptedStyleSheets = [sheet];
    } catch (e) {
    }
    var enabled = true;
    document.designMode = "on";
    document.execCommand("defaultParagraphSeparator", false, "p");
    document.execCommand("styleWithCSS", false, false);

    // Reports name the load they belong to: one of an earlier load may arrive after the next.
    var load = document.documentElement.getAttribute("data-qn-load") || "";
    var body = function () { return document.body ? document.body.innerHTML : ""; };
    var pending = false;
    var report = function () {
        if (pending)
            return;
        pending = true;
        setTimeout(function () {
            pending = false;
            post({type: "change", body: body(), load: load});
        }, 0);
    };
    var isBlock = function (el) {
        var display = window.getComputedStyle(el).display;
        return display !== "inline" && display !== "contents";
    };
    // The block that holds the cursor and its ancestors below html, nearest first.
    var cursorBlocks = function () {
        var selection = window.getSelection();
        var node = selection && selection.rangeCount ? selection.getRangeAt(0).startContainer : null;
        if (node && node.nodeType !== 1)
            node = node.parentElement;
        while (node && node.tagName && node.tagName.toLowerCase() !== "html" && !isBlock(node))
            node = node.parentElement;
        var list = [];
        while (node && node.tagName && node.tagName.toLowerCase() !== "html") {
            list.push(node);
            node = node.parentElement;
        }
        if (!list.length && document.body)
            list.push(document.body);
        return list;
    };
    // The block that holds the cursor is tinted through a highlight, which is no part of the page.
    var markBlock = function (block) {
        try {
            if (!block) {
                CSS.highlights.delete("qn-block");
                return;
            }
            var range = document.createRange();
            range.selectNodeContents(block);
            CSS.highlights.set("qn-block", new Highlight(range));
        } catch (e) {
        }
    };
    // Where a selection of some text lies in the view, for the tool bar shown over it; null
    // without one.
    var selectionRect = function () {
        var selection = window.getSelection();
        if (!enabled || !selection || !selection.rangeCount || selection.isCollapsed)
            return null;
        var r = selection.getRangeAt(0).getBoundingClientRect();
        if (!r.width && !r.height)
            return null;
        return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    };
    document.addEventListener("selectionchange", function () {
        var blocks = cursorBlocks();
        markBlock(blocks.length && blocks[0] !== document.body ? blocks[0] : null);
        post({type: "cursor", blocks: blocks.map(function (b) { return b.tagName.toLowerCase(); }),
              selection: selectionRect()});
    });
    // Pasted content arrives as plain text: the formatting of its source stays behind.
    document.addEventListener("paste", function (event) {
        if (!event.clipboardData)
            return;
        event.preventDefault();
        document.execCommand("insertText", false, event.clipboardData.getData("text/plain"));
    });
    document.addEventListener("input", report);
    new MutationObserver(report).observe(document.documentElement,
        {subtree: true, childList: true, attributes: true, characterData: true});

    var insertAtCursor = function (node) {
        var selection = window.getSelection();
        if (selection && selection.rangeCount) {
            var range = selection.getRangeAt(0);
            range.deleteContents();
            range.insertNode(node);
            range.setStartAfter(node);
            range.collapse(true);
            selection.removeAllRanges();
            selection.addRange(range);
        } else if (document.body) {
            document.body.appendChild(node);
        }
        report();
    };

    window.qnEdit = {
        exec: function (command, value) {
            if (!enabled)
                return;
            document.execCommand(command, false, value || null);
            report();
        },
        insertImage: function (src, width, height, align) {
            if (!enabled)
                return;
            var img = document.createElement("img");
            img.setAttribute("src", src);
            if (width > 0)
                img.setAttribute("width", String(width));
            if (height > 0)
                img.setAttribute("height", String(height));
            if (align)
                img.setAttribute("align", align);
            insertAtCursor(img);
        },
        setBackground: function (levelsUp, url) {
            var blocks = cursorBlocks();
            var target = blocks[Math.min(levelsUp, blocks.length - 1)];
            if (!target)
                return;
            // The address goes into a quoted CSS string: its quotes and backslashes escaped.
            var quoted = String(url).replace(/\\/g, "\\\\").replace(/'/g, "\\'");
            // A style written without its last ";" would run into the new declaration.
            var style = (target.getAttribute("style") || "").replace(/\s+$/, "");
            if (style && style.charAt(style.length - 1) !== ";")
                style += ";";
            target.setAttribute("style", style + "background-image: url('" + quoted + "');");
            report();
        },
        setEnabled: function (value) {
            enabled = !!value;
            document.designMode = enabled ? "on" : "off";
        },
        selectAll: function () {
            var range = document.createRange();
            range.selectNodeContents(document.body);
            var selection = window.getSelection();
            selection.removeAllRanges();
            selection.addRange(range);
        }
    };
    // The body as the browser writes it before any edit: what it writes for untouched parts.
    post({type: "loaded", body: body(), load: load});
})();
