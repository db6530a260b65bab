// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * The Brivane Tools' kernel module: it tells, under
 * /sys/kernel/brivane_tools, the tools' version and the hypervisor the
 * guest runs on, as the processor names it (on x86, the signature of the
 * hypervisor's CPUID leaf; "none" on bare metal, "unknown" elsewhere).
 * Loaded, it also shows in /sys/module/brivane_tools, which is how the
 * tools' information command sees that it is.
 */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/module.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#ifdef CONFIG_X86
#include <asm/cpufeature.h>
#include <asm/processor.h>
#endif

/* Written by the tools' script next to this file, from their VERSION. */
#include "version.h"

/* The signature is twelve characters; one more for the end. */
static char hypervisor[13] = "unknown";
static struct kobject *tools_kobj;

static void find_hypervisor(void)
{
#ifdef CONFIG_X86
	unsigned int eax, sig[3];
	int i;

	if (!boot_cpu_has(X86_FEATURE_HYPERVISOR)) {
		strscpy(hypervisor, "none", sizeof(hypervisor));
		return;
	}
	cpuid(0x40000000, &eax, &sig[0], &sig[1], &sig[2]);
	memcpy(hypervisor, sig, 12);
	hypervisor[12] = '\0';
	/* Keep what a line of sysfs can show: no control characters. */
	for (i = 0; i < 12 && hypervisor[i]; i++)
		if (hypervisor[i] < 0x20 || hypervisor[i] > 0x7e)
			hypervisor[i] = '?';
	if (!hypervisor[0])
		strscpy(hypervisor, "unknown", sizeof(hypervisor));
#endif
}

static ssize_t version_show(struct kobject *kobj, struct kobj_attribute *attr,
			    char *buf)
{
	return sysfs_emit(buf, "%s\n", BRIVANE_TOOLS_VERSION);
}

static ssize_t hypervisor_show(struct kobject *kobj,
			       struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%s\n", hypervisor);
}

static struct kobj_attribute version_attr = __ATTR_RO(version);
static struct kobj_attribute hypervisor_attr = __ATTR_RO(hypervisor);

static struct attribute *tools_attrs[] = {
	&version_attr.attr,
	&hypervisor_attr.attr,
	NULL,
};

static const struct attribute_group tools_group = {
	.attrs = tools_attrs,
};

static int __init brivane_tools_init(void)
{
	int err;

	find_hypervisor();
	tools_kobj = kobject_create_and_add("brivane_tools", kernel_kobj);
	if (!tools_kobj)
		return -ENOMEM;
	err = sysfs_create_group(tools_kobj, &tools_group);
	if (err) {
		kobject_put(tools_kobj);
		return err;
	}
	pr_info("brivane_tools: version %s, hypervisor %s\n",
		BRIVANE_TOOLS_VERSION, hypervisor);
	return 0;
}

static void __exit brivane_tools_exit(void)
{
	sysfs_remove_group(tools_kobj, &tools_group);
	kobject_put(tools_kobj);
}

module_init(brivane_tools_init);
module_exit(brivane_tools_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Brivane Tools: the tools' version and the hypervisor found");
MODULE_VERSION(BRIVANE_TOOLS_VERSION);
