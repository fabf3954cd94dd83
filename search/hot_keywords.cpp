// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/hot_keywords.hpp"

// clang-format off
const char HotKeywordTable[HOT_KEYWORD_COUNT][HOT_KEYWORD_SIZE] = {
    // Films
    "星球大战", "千与千寻", "肖申克的救赎", "霸王别姬", "阿甘正传", "泰坦尼克号", "这个杀手不太冷",
    "盗梦空间", "星际穿越", "楚门的世界", "海上钢琴师", "辛德勒的名单", "美丽人生", "机器人总动员",
    "放牛班的春天", "忠犬八公的故事", "大话西游", "无间道", "教父", "龙猫", "当幸福来敲门",
    "三傻大闹宝莱坞", "疯狂动物城", "怦然心动", "飞屋环游记", "让子弹飞", "指环王", "哈利波特",
    "复仇者联盟", "钢铁侠", "蝙蝠侠", "蜘蛛侠", "变形金刚", "侏罗纪公园", "阿凡达", "黑客帝国",
    "终结者", "速度与激情", "碟中谍", "加勒比海盗", "功夫", "少林足球", "卧虎藏龙", "流浪地球",
    "我不是药神", "红海行动", "唐人街探案",
    // Series, animation and people
    "甄嬛传", "琅琊榜", "西游记", "红楼梦", "三国演义", "水浒传", "还珠格格", "亮剑", "武林外传",
    "士兵突击", "权力的游戏", "绝命毒师", "越狱", "生活大爆炸", "老友记", "神探夏洛克", "纸牌屋",
    "名侦探柯南", "海贼王", "火影忍者", "灌篮高手", "哆啦A梦", "进击的巨人", "新世纪福音战士",
    "宫崎骏", "周星驰", "成龙", "李小龙", "天空之城", "幽灵公主", "狮子王", "玩具总动员",
    "寻梦环游记",
    // Latin titles
    "Friends", "Breaking Bad", "Game of Thrones", "The Godfather", "Inception", "Interstellar",
    "Titanic", "The Matrix", "Star Trek", "Doctor Who", "Sherlock", "The Simpsons", "Top Gear",
    "Planet Earth", "The Office", "Prison Break",
    // Collections, places, genres, picture quality and language
    "合集", "日本", "纪录片", "美剧", "韩剧", "日剧", "英剧", "国产剧", "动画", "动漫", "电影",
    "蓝光", "1080P", "4K", "高清", "原盘", "国语", "粤语", "中字", "双语字幕", "科幻", "喜剧",
    "悬疑", "武侠", "经典老片", "奥斯卡", "BBC", "国家地理", "演唱会",
    // Catalogue-number prefixes, searched for as they are
    "SOE", "VICL", "KICS", "AVCD", "TOCT",
};
// clang-format on
