"""corpus_text.py - the texts make-corpus sets itself, for scripts that no
packaged PDF on a stock Debian machine carries: Russian (Cyrillic) and
Chinese prose, the lines of a slide deck, and where to find a code listing.

The prose is written for the corpus (no copyrighted source); its sentences are
shuffled per page from a seed, so pages differ while staying real language.
"""

RUSSIAN = [
    "Каждая страница документа проходит через сканер, и почти всегда она ложится на стекло немного криво.",
    "Строки текста тогда идут не строго горизонтально, а поднимаются или опускаются к правому краю листа.",
    "Программа распознавания читает такую страницу хуже, поэтому её сначала нужно выпрямить.",
    "Для этого измеряют угол наклона строк и поворачивают изображение на тот же угол в обратную сторону.",
    "Если лист положили вверх ногами или боком, страницу надо ещё и развернуть на четверть или половину оборота.",
    "Архивы библиотек хранят миллионы таких страниц: книги, журналы, письма, счета и технические отчёты.",
    "Старые книги часто набраны мелким шрифтом в две колонки, а между колонками оставлен узкий промежуток.",
    "В таблицах числа выровнены по правому краю, и длинные пустые промежутки разделяют столбцы.",
    "Бумага со временем желтеет, на ней появляются пятна, а тонкие буквы становятся бледными и рваными.",
    "Хороший алгоритм должен справляться со всем этим и не портить страницы, которые уже стоят ровно.",
    "Разрешение сканирования обычно составляет триста точек на дюйм, но встречаются и двести, и шестьсот.",
    "Сжатие в формат JPEG добавляет вокруг букв слабый шум, который не должен менять найденный угол.",
    "Русский алфавит содержит тридцать три буквы, и многие из них похожи на латинские только внешне.",
    "Заголовки глав набраны крупнее, а в конце страницы стоит её номер и иногда короткая сноска.",
    "Переплёт книги изгибает строки у корешка, отчего левый и правый края страницы наклонены по-разному.",
    "После выпрямления страницу сохраняют без потерь, чтобы последующая обработка видела те же пиксели.",
]

CHINESE = [
    "扫描仪把纸张上的文字变成图像，但纸张放在玻璃上时往往会有一点倾斜。",
    "这时文字行不再是水平的，而是向右边慢慢升高或者降低。",
    "文字识别程序读取倾斜的页面时效果较差，所以需要先把页面校正过来。",
    "校正的方法是测量文字行的角度，然后把图像向相反的方向旋转同样的角度。",
    "如果纸张放倒了或者横着放，还要把页面旋转九十度或者一百八十度。",
    "图书馆的档案里保存着数以百万计的这类页面，包括书籍、报纸、信件和报告。",
    "中文的每个字占据一个方块，字与字之间的间距几乎相同，行尾不像西文那样参差不齐。",
    "表格里的数字按列对齐，列与列之间留有较宽的空白。",
    "旧书的纸张会发黄，上面有污点，细小的笔画也会变得模糊不清。",
    "好的算法应当处理好这些情况，并且不破坏原本已经端正的页面。",
    "常见的扫描分辨率是每英寸三百点，也有两百点和六百点的情况。",
    "保存为有损压缩格式时，文字周围会出现轻微的噪声，但测得的角度不应因此改变。",
    "章节标题使用较大的字号，页面底部印有页码，有时还有简短的脚注。",
    "校正之后的页面以无损格式保存，以便后续处理得到完全相同的像素。",
]

SLIDES = [
    ("Measuring the skew of a page", [
        "Text lines climb or fall by a small angle",
        "Find the angle from the lines themselves",
        "Turn the page back by the same angle",
        "Keep pages that are already level untouched",
    ]),
    ("Orientation", [
        "Pages come upright, upside down or sideways",
        "Ragged line ends show where lines start",
        "Ascenders and descenders show which way is up",
        "Weak evidence: leave the page as it is",
    ]),
    ("What a scan looks like", [
        "Noise, blur and faint strokes",
        "JPEG artefacts around every letter",
        "200, 300 or 600 dots per inch",
        "Tables, two columns, code and figures",
    ]),
]

# Plain-text files a Debian system ships that read as program code; the first
# one present is rendered in a monospaced font.
CODE_FILES = [
    "/usr/include/zlib.h",
    "/usr/include/stdio.h",
    "/usr/include/png.h",
    "/usr/include/string.h",
]
