try{document.documentElement.setAttribute("data-theme",localStorage.getItem("corvale-theme")==="light"?"light":"dark")}catch(e){document.documentElement.setAttribute("data-theme","dark")}
